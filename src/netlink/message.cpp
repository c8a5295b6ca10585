#include "netlink/message.h"

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "netlink/walk.h"

namespace ipv6seq::netlink {
namespace {

// One request: a header whose length is filled in at the end, a fixed part, attributes.
class Request {
 public:
  Request(uint16_t type, uint16_t flags, uint32_t seq) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = seq;
    Append(&header, sizeof header);
  }

  void Append(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    bytes_.resize(Align(bytes_.size()));
  }

  void Attribute(uint16_t type, const void* data, size_t size) {
    rtattr attribute{};
    attribute.rta_len = static_cast<uint16_t>(RTA_LENGTH(size));
    attribute.rta_type = type;
    Append(&attribute, sizeof attribute);  // four bytes: no padding before the data
    Append(data, size);
  }

  std::vector<uint8_t> Finish() && {
    const auto length = static_cast<uint32_t>(bytes_.size());
    std::memcpy(bytes_.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
};

template <typename T>
T Load(std::span<const uint8_t> bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

Answer Malformed() { return {Answer::Kind::kError, EBADMSG, "", 0}; }

// The text of NLMSGERR_ATTR_MSG among the attributes that follow an error, or empty. A
// damaged attribute ends the search: the error number alone still says what happened.
std::string ExtendedMessage(std::span<const uint8_t> attributes) {
  AttributeWalk walk(attributes);
  while (const std::optional<AttributeWalk::Piece> attribute = walk.Next()) {
    if ((attribute->header.nla_type & NLA_TYPE_MASK) == NLMSGERR_ATTR_MSG) {
      const std::span<const uint8_t> text = attribute->Payload();
      return {text.begin(), std::find(text.begin(), text.end(), uint8_t{0})};
    }
  }
  return "";
}

// The error number that starts the payload of NLMSG_ERROR and NLMSG_DONE: an
// acknowledgement for 0, else the error without its text. Empty when the number is
// missing or not one the kernel can send.
std::optional<Answer> ErrorNumber(std::span<const uint8_t> payload) {
  if (payload.size() < sizeof(int)) {
    return std::nullopt;
  }
  const int error = Load<int>(payload, 0);
  if (error < -4095 || error > 0) {
    return std::nullopt;
  }
  if (error == 0) {
    return Answer{Answer::Kind::kAck, 0, "", 0};
  }
  return Answer{Answer::Kind::kError, -error, "", 0};
}

// Where the kernel's text for an error starts in the payload of an NLMSG_ERROR message that
// flags one: after the request, which comes back in whole or, when capped, its header only.
std::optional<size_t> ErrorTextAt(std::span<const uint8_t> payload, uint16_t flags) {
  if (payload.size() < sizeof(nlmsgerr)) {
    return std::nullopt;
  }
  size_t echoed = sizeof(nlmsghdr);
  if ((flags & NLM_F_CAPPED) == 0) {
    echoed = Load<nlmsghdr>(payload, offsetof(nlmsgerr, msg)).nlmsg_len;
  }
  const size_t attributes = Align(offsetof(nlmsgerr, msg) + echoed);
  if (echoed < sizeof(nlmsghdr) || attributes > payload.size()) {
    return std::nullopt;
  }
  return attributes;
}

// The same for NLMSG_DONE, the end of a dump: right after its error number.
std::optional<size_t> DoneTextAt(std::span<const uint8_t> /*payload*/, uint16_t /*flags*/) {
  return sizeof(int);
}

// An NLMSG_ERROR or NLMSG_DONE message, header included: an acknowledgement when its error
// is 0, else the error, with the kernel's text for it when flagged and found at TEXT_AT.
Answer ReadNumbered(std::span<const uint8_t> message, uint16_t flags,
                    std::optional<size_t> (*text_at)(std::span<const uint8_t>, uint16_t)) {
  const auto payload = message.subspan(sizeof(nlmsghdr));
  std::optional<Answer> number = ErrorNumber(payload);
  if (!number || number->kind == Answer::Kind::kAck) {
    return number.value_or(Malformed());
  }
  Answer answer = *std::move(number);
  if ((flags & NLM_F_ACK_TLVS) == 0) {
    return answer;
  }
  if (const std::optional<size_t> at = text_at(payload, flags)) {
    answer.message = ExtendedMessage(payload.subspan(*at));
  }
  return answer;
}

struct AddressMessage {
  bool readable = false;
  uint32_t index = 0;
  uint8_t prefix_length = 0;
  AddressBytes local{};
};

// RTM_NEWADDR, header included. The address is IFA_LOCAL when there is one: with a peer,
// IFA_ADDRESS is the other end.
AddressMessage ReadAddressMessage(std::span<const uint8_t> message) {
  constexpr size_t kFixed = sizeof(nlmsghdr) + sizeof(ifaddrmsg);
  if (message.size() < kFixed) {
    return {};
  }
  const auto fixed = Load<ifaddrmsg>(message, sizeof(nlmsghdr));
  if (fixed.ifa_family != AF_INET6) {
    return {};
  }
  std::optional<AddressBytes> address;
  std::optional<AddressBytes> local;
  AttributeWalk walk(message.subspan(std::min(Align(kFixed), message.size())));
  while (const std::optional<AttributeWalk::Piece> attribute = walk.Next()) {
    const uint16_t type = attribute->header.nla_type;
    if (type == IFA_ADDRESS || type == IFA_LOCAL) {
      const std::span<const uint8_t> payload = attribute->Payload();
      AddressBytes bytes;
      if (payload.size() != bytes.size()) {
        return {};
      }
      std::copy(payload.begin(), payload.end(), bytes.begin());
      (type == IFA_LOCAL ? local : address) = bytes;
    }
  }
  if (walk.Damaged()) {
    return {};
  }
  if (!local && !address) {
    return {};
  }
  return {true, fixed.ifa_index, fixed.ifa_prefixlen, local ? *local : *address};
}

}  // namespace

std::vector<uint8_t> NewAddressRequest(uint32_t seq, uint32_t index,
                                       const std::array<uint8_t, 16>& address,
                                       uint8_t prefix_length) {
  Request request(RTM_NEWADDR, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, seq);
  ifaddrmsg fixed{};
  fixed.ifa_family = AF_INET6;
  fixed.ifa_prefixlen = prefix_length;
  fixed.ifa_index = index;
  request.Append(&fixed, sizeof fixed);
  request.Attribute(IFA_LOCAL, address.data(), address.size());
  request.Attribute(IFA_ADDRESS, address.data(), address.size());
  return std::move(request).Finish();
}

std::vector<uint8_t> GetLinkRequest(uint32_t seq, std::string_view name) {
  Request request(RTM_GETLINK, NLM_F_REQUEST, seq);
  ifinfomsg fixed{};
  fixed.ifi_family = AF_UNSPEC;
  request.Append(&fixed, sizeof fixed);
  // The answer is one message about the interface; its counters are of no use here.
  const uint32_t mask = RTEXT_FILTER_SKIP_STATS;
  request.Attribute(IFLA_EXT_MASK, &mask, sizeof mask);
  std::string terminated(name);
  request.Attribute(name.size() < IFNAMSIZ ? IFLA_IFNAME : IFLA_ALT_IFNAME, terminated.c_str(),
                    terminated.size() + 1);
  return std::move(request).Finish();
}

std::vector<uint8_t> GetAddressesRequest(uint32_t seq, uint32_t index) {
  Request request(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, seq);
  ifaddrmsg fixed{};
  fixed.ifa_family = AF_INET6;
  fixed.ifa_index = index;
  request.Append(&fixed, sizeof fixed);
  return std::move(request).Finish();
}

Answer ReadAnswer(std::span<const uint8_t> datagram, uint32_t seq) {
  MessageWalk walk(datagram);
  while (const std::optional<MessageWalk::Piece> message = walk.Next()) {
    const nlmsghdr& header = message->header;
    if (header.nlmsg_seq != seq) {
      continue;
    }
    if (header.nlmsg_type == NLMSG_ERROR) {
      return ReadNumbered(message->bytes, header.nlmsg_flags, ErrorTextAt);
    }
    if (header.nlmsg_type == RTM_NEWLINK) {
      if (message->Payload().size() < sizeof(ifinfomsg)) {
        return Malformed();
      }
      const auto link = Load<ifinfomsg>(message->Payload(), 0);
      return {Answer::Kind::kLink, 0, "", static_cast<uint32_t>(link.ifi_index)};
    }
  }
  return walk.Damaged() ? Malformed() : Answer{};
}

Answer AddressDump::Read(std::span<const uint8_t> datagram) {
  MessageWalk walk(datagram);
  while (const std::optional<MessageWalk::Piece> message = walk.Next()) {
    const nlmsghdr& header = message->header;
    if (header.nlmsg_seq != seq_ || header.nlmsg_type == NLMSG_NOOP) {
      continue;
    }
    if (header.nlmsg_type == NLMSG_ERROR) {
      // The dump refused before it began; an acknowledgement cannot end one.
      Answer answer = ReadNumbered(message->bytes, header.nlmsg_flags, ErrorTextAt);
      return answer.kind == Answer::Kind::kError ? answer : Malformed();
    }
    if ((header.nlmsg_flags & NLM_F_MULTI) == 0) {
      return Malformed();
    }
    if ((header.nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
      interrupted_ = true;
    }
    if (header.nlmsg_type == NLMSG_DONE) {
      return ReadNumbered(message->bytes, header.nlmsg_flags, DoneTextAt);
    }
    if (header.nlmsg_type != RTM_NEWADDR) {
      return Malformed();
    }
    const AddressMessage address = ReadAddressMessage(message->bytes);
    if (!address.readable) {
      return Malformed();
    }
    if (address.index == index_ && address.prefix_length == prefix_length_) {
      found_.push_back(address.local);
    }
  }
  return walk.Damaged() ? Malformed() : Answer{};
}

std::vector<AddressBytes> AddressDump::Take() && {
  if (interrupted_) {
    return {};
  }
  std::sort(found_.begin(), found_.end());
  found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
  return std::move(found_);
}

}  // namespace ipv6seq::netlink
