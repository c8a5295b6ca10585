#include "netlink/netlink.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <span>
#include <utility>
#include <vector>

#include "netlink/message.h"
#include "output/output.h"

namespace ipv6seq {
namespace {

// The longest name the kernel can hold, alternative names included (ALTIFNAMSIZ).
constexpr size_t kLongestName = 127;

NetlinkFailure SystemFailure(std::string operation) { return {errno, std::move(operation), ""}; }

// Sends one request to the kernel.
std::optional<NetlinkFailure> Send(const SocketCalls& calls, const std::vector<uint8_t>& request) {
  for (;;) {
    const int error = calls.send(request);
    if (error == 0) {
      return std::nullopt;
    }
    if (error != EINTR) {
      return NetlinkFailure{error, "sendto", ""};
    }
  }
}

// An acknowledgement is small; the interface's description, without its counters, is a
// few KiB at most; and the kernel cuts a dump into datagrams of at most 32 KiB.
using Space = std::array<uint8_t, 32768>;

struct ReceiveResult {
  std::span<const uint8_t> datagram;
  std::optional<NetlinkFailure> failure;
};

// The next datagram from the kernel, read into `space`.
ReceiveResult Receive(const SocketCalls& calls, Space& space) {
  for (;;) {
    Received received;
    if (const int error = calls.receive(space, received); error != 0) {
      if (error == EINTR) {
        continue;
      }
      return {{}, NetlinkFailure{error, "recvmsg", ""}};
    }
    // Any process may send to our port; only the kernel's word counts.
    if (received.sender != 0) {
      continue;
    }
    if (received.truncated) {
      return {{}, NetlinkFailure{EMSGSIZE, "recvmsg", ""}};
    }
    return {std::span(space.data(), received.size), std::nullopt};
  }
}

struct ExchangeResult {
  netlink::Answer answer;
  std::optional<NetlinkFailure> failure;
};

// Sends one request and reads until the kernel answers it.
ExchangeResult Exchange(const SocketCalls& calls, const std::vector<uint8_t>& request,
                        uint32_t seq) {
  if (std::optional<NetlinkFailure> failure = Send(calls, request)) {
    return {{}, std::move(failure)};
  }
  alignas(nlmsghdr) Space space;
  for (;;) {
    ReceiveResult received = Receive(calls, space);
    if (received.failure) {
      return {{}, std::move(received.failure)};
    }
    netlink::Answer answer = netlink::ReadAnswer(received.datagram, seq);
    if (answer.kind != netlink::Answer::Kind::kNone) {
      return {std::move(answer), std::nullopt};
    }
  }
}

// The socket's own system calls.
SocketCalls CallsOf(int fd) {
  return {
      [fd](std::span<const uint8_t> request) {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                      sizeof kernel) < 0
                   ? errno
                   : 0;
      },
      [fd](std::span<uint8_t> space, Received& received) {
        sockaddr_nl from{};
        iovec iov{space.data(), space.size()};
        msghdr header{};
        header.msg_name = &from;
        header.msg_namelen = sizeof from;
        header.msg_iov = &iov;
        header.msg_iovlen = 1;
        const ssize_t n = recvmsg(fd, &header, 0);
        if (n < 0) {
          return errno;
        }
        received = {static_cast<size_t>(n), from.nl_pid, (header.msg_flags & MSG_TRUNC) != 0};
        return 0;
      },
  };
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
  Fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) {
    return {std::nullopt, SystemFailure("socket")};
  }
  // With standard output closed, the socket would get its number, and the report would
  // go to the kernel, which drops it, instead of failing as lost.
  if (!fd.KeepAboveStdio()) {
    return {std::nullopt, SystemFailure("fcntl")};
  }
  // The kernel's own text for a refusal, and refusals that do not echo the whole request.
  // A kernel without these options still answers, only more briefly, so their failure is
  // not one of ours.
  const int on = 1;
  setsockopt(fd.get(), SOL_NETLINK, NETLINK_EXT_ACK, &on, sizeof on);
  setsockopt(fd.get(), SOL_NETLINK, NETLINK_CAP_ACK, &on, sizeof on);
  SocketCalls calls = CallsOf(fd.get());
  return {RouteSocket(std::move(fd), std::move(calls)), std::nullopt};
}

InterfaceResult RouteSocket::InterfaceIndex(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) {
    return {};
  }
  ++seq_;
  ExchangeResult result = Exchange(calls_, netlink::GetLinkRequest(seq_, name), seq_);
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
  // them over where it cannot); the requests after it are read as before. A kernel
  // without the option sends them all, so its failure is not one of ours.
  const auto strict_checks = [this](int on) {
    setsockopt(fd_.get(), SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof on);
  };
  strict_checks(1);
  ++seq_;
  std::optional<NetlinkFailure> failure = Send(calls_, netlink::GetAddressesRequest(seq_, index));
  netlink::AddressDump dump(seq_, index, prefix_length);
  alignas(nlmsghdr) Space space;
  while (!failure) {
    ReceiveResult received = Receive(calls_, space);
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
  strict_checks(0);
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
      Exchange(calls_, netlink::NewAddressRequest(seq_, index, address, prefix_length), seq_);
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
