#include "add/netlink_adder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "base/quote.h"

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
  // An address that was there when the run started is skipped without asking, once the
  // kernel has taken one request: until then its answer (a refusal for want of
  // CAP_NET_ADMIN, say) is the one the run must give.
  const std::array<uint8_t, 16> bytes = Bytes(addr);
  if (asked_ && std::binary_search(present_.begin(), present_.end(), bytes)) {
    return {AddOutcome::Kind::kAlreadyThere, "", {}};
  }
  asked_ = true;
  const std::optional<NetlinkFailure> failure = socket_->AddAddress(index_, bytes, kPrefixLength);
  if (!failure) {
    return {AddOutcome::Kind::kAdded, "", {}};
  }
  if (failure->Refused() && failure->code == EEXIST) {
    return {AddOutcome::Kind::kAlreadyThere, "", {}};
  }
  // The socket's receive buffer overflowed (anything root runs may send to our port), so
  // the kernel's answer may be among what was dropped although the address went in: the
  // kernel is asked what the interface holds before the add is called failed.
  if (!failure->Refused() && failure->code == ENOBUFS) {
    AddressesResult now = socket_->Addresses(index_, kPrefixLength);
    if (!now.failure && std::binary_search(now.addresses.begin(), now.addresses.end(), bytes)) {
      const bool before = std::binary_search(present_.begin(), present_.end(), bytes);
      return {before ? AddOutcome::Kind::kAlreadyThere : AddOutcome::Kind::kAdded, "", {}};
    }
  }
  return Failed(text, failure->Text());
}

AddOutcome NetlinkAdder::Failed(const std::string& text, const std::string& why) const {
  return {AddOutcome::Kind::kFailed,
          "Error adding address " + text + " to interface " + interface_ + ": " + why,
          {}};
}

// Opens the socket, finds the interface and reads its addresses, once, before the first
// address is asked for. Returns the error line when one fails; a missing interface is
// not asked for.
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
  // What is there already, read once, so that a re-run costs what it changes.
  AddressesResult present = opened.socket->Addresses(found.index, kPrefixLength);
  if (present.failure) {
    return "Error: reading the addresses of interface " + Quote(interface_) + ": " +
           present.failure->Text();
  }
  present_ = std::move(present.addresses);
  index_ = found.index;
  socket_.emplace(*std::move(opened.socket));
  return std::nullopt;
}

}  // namespace ipv6seq
