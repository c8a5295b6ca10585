// Feeds arbitrary datagrams to the readers of the kernel's answers and checks what they
// make of them against walks written with the kernel's own macros (NLMSG_OK, NLMSG_NEXT,
// RTA_OK, RTA_NEXT). The reader of single answers gets the whole input: the answer it
// picks, its error number and interface index, and a text that can only have come from
// the datagram. The reader of a dump of addresses gets it as two datagrams (the first
// byte gives the first one's length in words): its outcome, its error number and the
// addresses it found must be the reference's, exactly. In both, bytes too few for a
// header where the walk ends are passed over, and a header whose length is not whole is
// damage.

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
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

// Where the macros' walk stopped with a header's worth of bytes still left, the header
// there is damage; fewer are a tail, passed over.
bool StoppedAtHeader(int left, size_t header) { return left >= static_cast<int>(header); }

// The first message for kSeq of a type that answers, walking only whole messages; `damaged`
// tells whether the walk, having found none, stopped at a damaged header.
std::optional<Reference> Walk(std::vector<uint8_t> bytes, bool& damaged) {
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
  damaged = StoppedAtHeader(left, sizeof(nlmsghdr));
  return std::nullopt;
}

constexpr uint32_t kIndex = 3;
constexpr uint8_t kPrefixLength = 64;

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wsign-compare"
#pragma clang diagnostic ignored "-Wsign-conversion"
#pragma clang diagnostic ignored "-Wshorten-64-to-32"
#pragma clang diagnostic ignored "-Wcast-align"
// The reading of a dump, by the rules it is read by: every message for kSeq checked.
struct DumpReference {
  enum class State : uint8_t { kReading, kDone, kRefused, kDamaged };
  State state = State::kReading;
  int error = 0;  // kRefused: the errno
  bool interrupted = false;
  std::set<netlink::AddressBytes> found;

  void Damaged() { state = State::kDamaged; }

  // The end of a dump or a refusal: an error number, 0 for the end.
  void End(const nlmsghdr* header, bool zero_allowed) {
    if (header->nlmsg_len - NLMSG_HDRLEN < sizeof(int)) {
      return Damaged();
    }
    int number;
    std::memcpy(&number, NLMSG_DATA(header), sizeof number);
    if (number == 0 && zero_allowed) {
      state = State::kDone;
    } else if (number < 0 && number >= -4095) {
      state = State::kRefused;
      error = -number;
    } else {
      Damaged();
    }
  }

  void Address(const nlmsghdr* header) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
      return Damaged();
    }
    const auto* fixed = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
    if (fixed->ifa_family != AF_INET6) {
      return Damaged();
    }
    std::optional<netlink::AddressBytes> address;
    std::optional<netlink::AddressBytes> local;
    int left = static_cast<int>(IFA_PAYLOAD(header));
    for (const auto* attribute = IFA_RTA(fixed); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
      if (attribute->rta_type != IFA_ADDRESS && attribute->rta_type != IFA_LOCAL) {
        continue;
      }
      if (RTA_PAYLOAD(attribute) != 16) {
        return Damaged();
      }
      netlink::AddressBytes bytes;
      std::memcpy(bytes.data(), RTA_DATA(attribute), bytes.size());
      (attribute->rta_type == IFA_LOCAL ? local : address) = bytes;
    }
    if (StoppedAtHeader(left, sizeof(rtattr)) || (!local && !address)) {
      return Damaged();
    }
    if (fixed->ifa_index == kIndex && fixed->ifa_prefixlen == kPrefixLength) {
      found.insert(local ? *local : *address);
    }
  }

  void Read(std::span<const uint8_t> datagram) {
    std::vector<uint32_t> aligned((datagram.size() + 3) / 4);
    if (!datagram.empty()) {
      std::memcpy(aligned.data(), datagram.data(), datagram.size());
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(aligned.data());
    int left = static_cast<int>(datagram.size());
    for (; state == State::kReading && NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_seq != kSeq || header->nlmsg_type == NLMSG_NOOP) {
        continue;
      }
      if (header->nlmsg_type == NLMSG_ERROR) {
        End(header, false);
      } else if ((header->nlmsg_flags & NLM_F_MULTI) == 0) {
        Damaged();
      } else {
        interrupted = interrupted || (header->nlmsg_flags & NLM_F_DUMP_INTR) != 0;
        if (header->nlmsg_type == NLMSG_DONE) {
          End(header, true);
        } else if (header->nlmsg_type == RTM_NEWADDR) {
          Address(header);
        } else {
          Damaged();
        }
      }
    }
    if (state == State::kReading && StoppedAtHeader(left, sizeof(nlmsghdr))) {
      Damaged();
    }
  }
};
#pragma clang diagnostic pop

void CheckDump(std::span<const uint8_t> input) {
  using Kind = netlink::Answer::Kind;
  using State = DumpReference::State;
  if (input.empty()) {
    return;
  }
  const auto rest = input.subspan(1);
  const size_t cut = std::min<size_t>(size_t{input[0]} * 4, rest.size());
  netlink::AddressDump dump(kSeq, kIndex, kPrefixLength);
  DumpReference reference;
  netlink::Answer answer;
  for (const auto datagram : {rest.first(cut), rest.subspan(cut)}) {
    answer = dump.Read(datagram);
    reference.Read(datagram);
    if (answer.kind != Kind::kNone) {
      break;
    }
    FUZZ_CHECK(reference.state == State::kReading);
  }
  FUZZ_CHECK(answer.message.find('\0') == std::string::npos);
  const auto same = [](uint8_t byte, char c) { return byte == static_cast<uint8_t>(c); };
  FUZZ_CHECK(std::search(input.begin(), input.end(), answer.message.begin(), answer.message.end(),
                         same) != input.end());
  switch (answer.kind) {
    case Kind::kNone:
      FUZZ_CHECK(reference.state == State::kReading);
      break;
    case Kind::kAck: {
      FUZZ_CHECK(reference.state == State::kDone);
      const std::vector<netlink::AddressBytes> found = std::move(dump).Take();
      if (reference.interrupted) {
        FUZZ_CHECK(found.empty());
      } else {
        FUZZ_CHECK(found == std::vector(reference.found.begin(), reference.found.end()));
      }
      break;
    }
    case Kind::kError:
      if (reference.state == State::kRefused) {
        FUZZ_CHECK(answer.error == reference.error);
      } else {
        FUZZ_CHECK(reference.state == State::kDamaged && answer.error == EBADMSG &&
                   answer.message.empty());
      }
      break;
    case Kind::kLink:
      FUZZ_CHECK(false);
  }
}

void Check(std::span<const uint8_t> datagram) {
  using Kind = netlink::Answer::Kind;
  const netlink::Answer answer = netlink::ReadAnswer(datagram, kSeq);
  bool damaged = false;
  const std::optional<Reference> reference = Walk({datagram.begin(), datagram.end()}, damaged);

  FUZZ_CHECK(answer.message.find('\0') == std::string::npos);
  if (!answer.message.empty()) {
    FUZZ_CHECK(answer.kind == Kind::kError);
    const auto same = [](uint8_t byte, char c) { return byte == static_cast<uint8_t>(c); };
    FUZZ_CHECK(std::search(datagram.begin(), datagram.end(), answer.message.begin(),
                           answer.message.end(), same) != datagram.end());
  }
  switch (answer.kind) {
    case Kind::kNone:
      FUZZ_CHECK(!reference && !damaged);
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
  ipv6seq::CheckDump(std::span(data, size));
  return 0;
}
