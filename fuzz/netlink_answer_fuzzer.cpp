// Feeds arbitrary datagrams to the reader of the kernel's answers and checks what it
// makes of them against a walk written with the kernel's own macros (NLMSG_OK,
// NLMSG_NEXT): the answer it picks, its error number and interface index, and a text
// that can only have come from the datagram.

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "netlink/message.h"

namespace ipv6seq {
namespace {

constexpr uint32_t kSeq = 1;

struct Reference {
  uint16_t type = 0;
  int error = 0;       // NLMSG_ERROR: the number as sent
  uint32_t index = 0;  // RTM_NEWLINK
  bool whole = false;  // its fixed part is all there
};

// The first message for kSeq of a type that answers, walking only whole messages.
std::optional<Reference> Walk(std::vector<uint8_t> bytes) {
  // The macros read headers in place: give them aligned storage.
  std::vector<uint32_t> aligned((bytes.size() + 3) / 4);
  if (!bytes.empty()) {
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
  }
  auto* header = reinterpret_cast<nlmsghdr*>(aligned.data());
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wsign-compare"
#pragma clang diagnostic ignored "-Wsign-conversion"
#pragma clang diagnostic ignored "-Wshorten-64-to-32"
#pragma clang diagnostic ignored "-Wcast-align"
  int left = static_cast<int>(bytes.size());
  for (; NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
    if (header->nlmsg_seq != kSeq) {
      continue;
    }
    const size_t payload = header->nlmsg_len - NLMSG_HDRLEN;
    if (header->nlmsg_type == NLMSG_ERROR) {
      Reference found{NLMSG_ERROR, 0, 0, payload >= sizeof(int)};
      if (found.whole) {
        std::memcpy(&found.error, NLMSG_DATA(header), sizeof(int));
      }
      return found;
    }
    if (header->nlmsg_type == RTM_NEWLINK) {
      Reference found{RTM_NEWLINK, 0, 0, payload >= sizeof(ifinfomsg)};
      if (found.whole) {
        ifinfomsg link;
        std::memcpy(&link, NLMSG_DATA(header), sizeof link);
        found.index = static_cast<uint32_t>(link.ifi_index);
      }
      return found;
    }
  }
#pragma clang diagnostic pop
  return std::nullopt;
}

void Check(std::span<const uint8_t> datagram) {
  using Kind = netlink::Answer::Kind;
  const netlink::Answer answer = netlink::ReadAnswer(datagram, kSeq);
  const std::optional<Reference> reference = Walk({datagram.begin(), datagram.end()});

  FUZZ_CHECK(answer.message.find('\0') == std::string::npos);
  if (!answer.message.empty()) {
    FUZZ_CHECK(answer.kind == Kind::kError);
    const auto same = [](uint8_t byte, char c) { return byte == static_cast<uint8_t>(c); };
    FUZZ_CHECK(std::search(datagram.begin(), datagram.end(), answer.message.begin(),
                           answer.message.end(), same) != datagram.end());
  }
  switch (answer.kind) {
    case Kind::kNone:
      FUZZ_CHECK(!reference);
      FUZZ_CHECK(answer.error == 0 && answer.index == 0);
      break;
    case Kind::kAck:
      FUZZ_CHECK(reference && reference->type == NLMSG_ERROR && reference->whole &&
                 reference->error == 0);
      break;
    case Kind::kLink:
      FUZZ_CHECK(reference && reference->type == RTM_NEWLINK && reference->whole &&
                 reference->index == answer.index);
      break;
    case Kind::kError:
      FUZZ_CHECK(answer.error > 0 && answer.error <= 4095);
      // EBADMSG may also stand for a datagram the reader could not read; any other
      // number is the one the kernel sent.
      if (answer.error != EBADMSG) {
        FUZZ_CHECK(reference && reference->type == NLMSG_ERROR && reference->whole &&
                   reference->error == -answer.error);
      }
      break;
  }
}

}  // namespace
}  // namespace ipv6seq

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ipv6seq::Check(std::span(data, size));
  return 0;
}
