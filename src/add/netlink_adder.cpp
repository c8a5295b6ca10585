#include "add/netlink_adder.h"

#include <cerrno>
#include <utility>

#include "address/quote.h"

namespace ipv6seq {
namespace {

constexpr uint8_t kPrefixLength = 64;

}  // namespace

AddOutcome NetlinkAdder::Add(const Address& addr, const std::string& text) {
  // ip refuses these before asking anything. The kernel would take an IPv4 number as
  // the IPv6 address ::ffff:a.b.c.d, and a zone has no place in the request.
  if (addr.family != Family::kIPv6) {
    return Failed(text, "not an IPv6 address");
  }
  if (!addr.zone.empty()) {
    return Failed(text, "an address with a zone cannot be added");
  }
  if (!socket_) {
    std::optional<std::string> line = Prepare();
    if (line) {
      return {AddOutcome::Kind::kFailed, *std::move(line), {}};
    }
  }
  const std::optional<NetlinkFailure> failure =
      socket_->AddAddress(index_, Bytes(addr), kPrefixLength);
  if (!failure) {
    return {AddOutcome::Kind::kAdded, "", {}};
  }
  if (failure->Refused() && failure->code == EEXIST) {
    return {AddOutcome::Kind::kAlreadyThere, "", {}};
  }
  return Failed(text, failure->Text());
}

AddOutcome NetlinkAdder::Failed(const std::string& text, const std::string& why) const {
  return {AddOutcome::Kind::kFailed,
          "Error adding address " + text + " to interface " + interface_ + ": " + why,
          {}};
}

// Opens the socket and finds the interface, once, before the first address is asked
// for. Returns the error line when either fails; a missing interface is not asked for.
std::optional<std::string> NetlinkAdder::Prepare() {
  RouteSocket::OpenResult opened = open_();
  if (opened.failure) {
    return "Error: looking up interface " + Quote(interface_) + ": " + opened.failure->Text();
  }
  InterfaceResult found = opened.socket->InterfaceIndex(interface_);
  if (found.failure) {
    return "Error: looking up interface " + Quote(interface_) + ": " + found.failure->Text();
  }
  if (found.index == 0) {
    return "Error: no interface named " + Quote(interface_);
  }
  index_ = found.index;
  socket_.emplace(*std::move(opened.socket));
  return std::nullopt;
}

}  // namespace ipv6seq
