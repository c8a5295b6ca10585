/*
 * Builds route netlink datagrams from nested pieces and replays them through the callbacks of a
 * socket. Structs become raw bytes, attributes and messages put a header before a payload and pad
 * the result, and the answers to a request are joined from these. The fake kernel keeps its two
 * queues and its log of requests in one shared state, so a test can read the log after the socket
 * has run.
 */
#include "netlink_fake.h"

#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>

namespace netlink_test {

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Padded(Bytes bytes) {
  // Adding 3 and clearing the two low bits rounds up: 17 becomes 20, while 16 stays 16. The added
  // bytes are zeros.
  bytes.resize((bytes.size() + 3) & ~size_t{3});
  return bytes;
}

Bytes Message(uint16_t type, uint16_t flags, uint32_t seq, const Bytes& payload, uint32_t length) {
  nlmsghdr header{};
  // A length of 0 means the true one, which leaves out the padding: one byte of payload gives 17
  // in a message of 20 bytes.
  header.nlmsg_len = length != 0 ? length : static_cast<uint32_t>(sizeof header + payload.size());
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = seq;
  return Padded(Raw(header) + payload);
}

Bytes Error(int error, uint32_t echoed) {
  nlmsgerr body{};
  body.error = error;
  // Changes only the length the echoed header claims; the caller appends the rest of a longer
  // request.
  body.msg.nlmsg_len = echoed;
  body.msg.nlmsg_type = RTM_NEWADDR;
  return Raw(body);
}

Bytes Attribute(uint16_t type, const Bytes& data, uint16_t length) {
  nlattr header{};
  header.nla_len = length != 0 ? length : static_cast<uint16_t>(sizeof header + data.size());
  header.nla_type = type;
  return Padded(Raw(header) + data);
}

Bytes Text(std::string_view text) { return {text.begin(), text.end()}; }
Bytes Terminated(std::string_view text) { return Text(text) + Bytes{0}; }

Bytes AckTo(uint32_t seq) { return Message(NLMSG_ERROR, 0, seq, Error(0)); }

Bytes RefusalTo(uint32_t seq, int error, std::string_view text) {
  if (text.empty()) {
    // The kernel sends error numbers negated, so callers pass a positive one.
    return Message(NLMSG_ERROR, 0, seq, Error(-error));
  }
  // The capped flag says that only the request's header is echoed, so the text's attribute follows
  // the fixed part directly.
  return Message(NLMSG_ERROR, NLM_F_ACK_TLVS | NLM_F_CAPPED, seq,
                 Error(-error) + Attribute(NLMSGERR_ATTR_MSG, Terminated(text)));
}

Bytes LinkTo(uint32_t seq, int32_t index) {
  ifinfomsg link{};
  link.ifi_index = index;
  return Message(RTM_NEWLINK, 0, seq, Raw(link));
}

ifaddrmsg AddressHeader(uint32_t index, uint8_t prefix_length, uint8_t family) {
  ifaddrmsg fixed{};
  fixed.ifa_family = family;
  fixed.ifa_prefixlen = prefix_length;
  fixed.ifa_index = index;
  return fixed;
}

Bytes AddressTo(uint32_t seq, uint32_t index, const std::array<uint8_t, 16>& address,
                uint8_t prefix_length, uint16_t flags) {
  return Message(RTM_NEWADDR, flags, seq,
                 Raw(AddressHeader(index, prefix_length)) +
                     Attribute(IFA_ADDRESS, Bytes(address.begin(), address.end())) +
                     Attribute(IFA_FLAGS, Raw(uint32_t{IFA_F_PERMANENT})));
}

Bytes DoneTo(uint32_t seq, int error, uint16_t flags, const Bytes& more) {
  return Message(NLMSG_DONE, flags, seq, Raw(error) + more);
}

struct FakeKernel::State {
  std::deque<Datagram> answers;
  std::deque<int> send_errors;
  std::vector<Bytes> requests;
};

FakeKernel::FakeKernel(std::vector<Datagram> answers, std::vector<int> send_errors)
    : state_(std::make_shared<State>()) {
  state_->answers.assign(answers.begin(), answers.end());
  state_->send_errors.assign(send_errors.begin(), send_errors.end());
}

ipv6seq::SocketCalls FakeKernel::Calls() const {
  return {
      [state = state_](std::span<const uint8_t> request) {
        // Logged before the error is chosen, so a failed send counts as a request too.
        state->requests.emplace_back(request.begin(), request.end());
        if (state->send_errors.empty()) {
          return 0;
        }
        const int error = state->send_errors.front();
        state->send_errors.pop_front();
        return error;
      },
      [state = state_](std::span<uint8_t> space, ipv6seq::Received& received) {
        if (state->answers.empty()) {
          return EAGAIN;
        }
        const Datagram datagram = std::move(state->answers.front());
        state->answers.pop_front();
        if (datagram.error != 0) {
          return datagram.error;
        }
        // Copies what fits; the truncated flag comes from the test's datagram, not from this size.
        const size_t size = std::min(space.size(), datagram.bytes.size());
        std::copy_n(datagram.bytes.begin(), size, space.begin());
        received = {size, datagram.sender, datagram.truncated};
        return 0;
      },
  };
}

const std::vector<Bytes>& FakeKernel::Requests() const { return state_->requests; }

}  // namespace netlink_test
