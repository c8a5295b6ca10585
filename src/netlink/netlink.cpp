#include "netlink/netlink.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>
#include <utility>
#include <vector>

#include "netlink/message.h"
#include "process/process.h"

namespace ipv6seq {
namespace {

// The longest name the kernel can hold, alternative names included (ALTIFNAMSIZ).
constexpr size_t kLongestName = 127;

NetlinkFailure SystemFailure(std::string operation) { return {errno, std::move(operation), ""}; }

// Sends one request to the kernel.
std::optional<NetlinkFailure> Send(int fd, const std::vector<uint8_t>& request) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  while (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                sizeof kernel) < 0) {
    if (errno != EINTR) {
      return SystemFailure("sendto");
    }
  }
  return std::nullopt;
}

// An acknowledgement is small; the interface's description, without its counters, is a
// few KiB at most; and the kernel cuts a dump into datagrams of at most 32 KiB.
using Datagram = std::array<uint8_t, 32768>;

struct ReceiveResult {
  std::span<const uint8_t> datagram;
  std::optional<NetlinkFailure> failure;
};

// The next datagram from the kernel, read into `buffer`.
ReceiveResult Receive(int fd, Datagram& buffer) {
  for (;;) {
    sockaddr_nl from{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &iov;
    header.msg_iovlen = 1;
    const ssize_t n = recvmsg(fd, &header, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {{}, SystemFailure("recvmsg")};
    }
    // Any process may send to our port; only the kernel's word counts.
    if (from.nl_pid != 0) {
      continue;
    }
    if ((header.msg_flags & MSG_TRUNC) != 0) {
      return {{}, NetlinkFailure{EMSGSIZE, "recvmsg", ""}};
    }
    return {std::span(buffer.data(), static_cast<size_t>(n)), std::nullopt};
  }
}

struct ExchangeResult {
  netlink::Answer answer;
  std::optional<NetlinkFailure> failure;
};

// Sends one request and reads until the kernel answers it.
ExchangeResult Exchange(int fd, const std::vector<uint8_t>& request, uint32_t seq) {
  if (std::optional<NetlinkFailure> failure = Send(fd, request)) {
    return {{}, std::move(failure)};
  }
  Datagram buffer;
  for (;;) {
    ReceiveResult received = Receive(fd, buffer);
    if (received.failure) {
      return {{}, std::move(received.failure)};
    }
    netlink::Answer answer = netlink::ReadAnswer(received.datagram, seq);
    if (answer.kind != netlink::Answer::Kind::kNone) {
      return {std::move(answer), std::nullopt};
    }
  }
}

NetlinkFailure Refusal(netlink::Answer answer) {
  return {answer.error, "", std::move(answer.message)};
}

// An answer of a kind the request cannot have.
NetlinkFailure Unexpected() { return {EBADMSG, "", ""}; }

}  // namespace

std::string NetlinkFailure::Text() const {
  if (!message.empty()) {
    return message;
  }
  if (!operation.empty()) {
    return operation + ": " + ErrorText(code);
  }
  return ErrorText(code);
}

RouteSocket::OpenResult RouteSocket::Open() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    return {std::nullopt, SystemFailure("socket")};
  }
  // A program started with standard output closed gets that number back here, and its
  // report would then be sent to the kernel, which drops it, instead of failing as lost.
  if (fd <= STDERR_FILENO) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const NetlinkFailure failure = SystemFailure("fcntl");
    close(fd);
    if (moved < 0) {
      return {std::nullopt, failure};
    }
    fd = moved;
  }
  // The kernel's own text for a refusal, and refusals that do not echo the whole request.
  // A kernel without these options still answers, only more briefly, so their failure is
  // not one of ours.
  const int on = 1;
  setsockopt(fd, SOL_NETLINK, NETLINK_EXT_ACK, &on, sizeof on);
  setsockopt(fd, SOL_NETLINK, NETLINK_CAP_ACK, &on, sizeof on);
  return {RouteSocket(fd), std::nullopt};
}

RouteSocket::RouteSocket(RouteSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), seq_(other.seq_) {}

RouteSocket::~RouteSocket() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

InterfaceResult RouteSocket::InterfaceIndex(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) {
    return {};
  }
  ++seq_;
  ExchangeResult result = Exchange(fd_, netlink::GetLinkRequest(seq_, name), seq_);
  if (result.failure) {
    return {0, std::move(result.failure)};
  }
  switch (result.answer.kind) {
    case netlink::Answer::Kind::kLink:
      return {result.answer.index, std::nullopt};
    case netlink::Answer::Kind::kError:
      if (result.answer.error == ENODEV) {
        return {};
      }
      return {0, Refusal(std::move(result.answer))};
    default:
      return {0, Unexpected()};
  }
}

AddressesResult RouteSocket::Addresses(uint32_t index, uint8_t prefix_length) {
  // Only this interface's, where the kernel can leave out the others (the reader passes
  // them over where it cannot); the requests after it are read as before.
  int strict = 1;
  setsockopt(fd_, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &strict, sizeof strict);
  ++seq_;
  std::optional<NetlinkFailure> failure = Send(fd_, netlink::GetAddressesRequest(seq_, index));
  netlink::AddressDump dump(seq_, index, prefix_length);
  Datagram buffer;
  while (!failure) {
    ReceiveResult received = Receive(fd_, buffer);
    if (received.failure) {
      failure = std::move(received.failure);
      break;
    }
    netlink::Answer answer = dump.Read(received.datagram);
    if (answer.kind == netlink::Answer::Kind::kAck) {
      break;
    }
    if (answer.kind == netlink::Answer::Kind::kError) {
      failure = Refusal(std::move(answer));
    } else if (answer.kind != netlink::Answer::Kind::kNone) {
      failure = Unexpected();
    }
  }
  strict = 0;
  setsockopt(fd_, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &strict, sizeof strict);
  if (failure) {
    return {{}, std::move(failure)};
  }
  return {std::move(dump).Take(), std::nullopt};
}

std::optional<NetlinkFailure> RouteSocket::AddAddress(uint32_t index,
                                                      const std::array<uint8_t, 16>& address,
                                                      uint8_t prefix_length) {
  ++seq_;
  ExchangeResult result =
      Exchange(fd_, netlink::NewAddressRequest(seq_, index, address, prefix_length), seq_);
  if (result.failure) {
    return result.failure;
  }
  switch (result.answer.kind) {
    case netlink::Answer::Kind::kAck:
      return std::nullopt;
    case netlink::Answer::Kind::kError:
      return Refusal(std::move(result.answer));
    default:
      return Unexpected();
  }
}

}  // namespace ipv6seq
