# -*- coding: utf-8 -*-
# Copyright: (c) 2026, the ipv6-seq authors
# MIT License (see https://opensource.org/licenses/MIT)
"""The readers of what a host says: ip's JSON (links by their names, addresses by link) and
the program's lines (what a dry run would add, what a run added), as values the plan
compares. Pure: nothing here runs a command."""

from __future__ import absolute_import, division, print_function

import ipaddress
import json
import re

from ansible_collections.ipv6seq.ipv6_seq.plugins.module_utils.planner.inputs import shown

__metaclass__ = type

# The program's line for each address it adds (or, in a dry run, would add).
ADDED_LINE = re.compile(r"Added IPv6 address (\S+) to interface (.+)")
# The last IPv6 address, where the program stops.
TOP = (1 << 128) - 1


def address_value(text):
    """TEXT as an address value without its zone, or None. ip and the program may write one
    address in two ways, so addresses are compared as values."""
    try:
        return ipaddress.IPv6Address(text.split("%", 1)[0])
    except ValueError:
        return None


def addable_address(text):
    """TEXT as an address the program can add, or None: an IPv6 address without a zone.
    The dry run adds with a stand-in sudo that takes anything, so it prints a line for an
    IPv4 start's addresses or a zoned start's too, which the real run refuses."""
    if "%" in text:
        return None
    try:
        return ipaddress.IPv6Address(text)
    except ValueError:
        return None


def preview(rc, out, err, key):
    """What the dry run of values KEY says, given its exit status and output:
    {"addresses", "refused", "lines", "why"}. A run is refused unless every line of the
    dry run is that of an address the real run can add, one for each of its count: what
    the dry run covers is then exactly what the real run adds. WHY is the role's own
    reason, or None where the program's lines say it."""
    lines = program_lines(out, err)
    addresses, why = [], None
    for line in out.split("\n"):
        match = ADDED_LINE.fullmatch(line)
        if not match or match.group(2) != key[2]:
            continue
        address = addable_address(match.group(1))
        if address is None:
            why = ("its start %s is no IPv6 address that can be added, without a zone: the program "
                   "would add %s" % (shown(key[0]), shown(match.group(1))))
            break
        addresses.append(address)
    if why is None and addresses and int(addresses[-1]) == TOP and len(addresses) < int(key[1]):
        why = "its run would pass the top of the address space, %s" % addresses[-1]
    elif why is None and rc == 0 and len(addresses) != int(key[1]):
        why = "the program would add %d addresses, not %s" % (len(addresses), key[1])
    refused = rc != 0 or why is not None
    return {"addresses": [] if refused else addresses, "refused": refused, "lines": lines, "why": why}


def added_addresses(output, interface):
    """The addresses the program says it added to INTERFACE: only the lines that are
    "Added IPv6 address ADDRESS to interface INTERFACE" whole, of this very interface."""
    found = []
    for line in output.split("\n"):
        match = ADDED_LINE.fullmatch(line)
        if match and match.group(2) == interface:
            address = address_value(match.group(1))
            if address is not None:
                found.append(address)
    return found


def program_lines(out, err):
    return [line for line in (out + err).split("\n") if line]


def links_of(ip_json):
    """`ip -j link show` as {name: index}, each alternative name of a link included."""
    index = {}
    for link in json.loads(ip_json or "[]"):
        number = link.get("ifindex")
        if not isinstance(number, int):
            continue
        for name in [link.get("ifname")] + list(link.get("altnames") or []):
            if isinstance(name, str):
                index[name] = number
    return index


def addresses_of(ip_json):
    """`ip -j -6 addr show` as ({index: {address: prefix length}}, {index: link name})."""
    seen, names = {}, {}
    for link in json.loads(ip_json or "[]"):
        number = link.get("ifindex")
        if not isinstance(number, int):
            continue
        names[number] = link.get("ifname")
        on = seen.setdefault(number, {})
        for info in link.get("addr_info", []):
            address = address_value(str(info.get("local", "")))
            if info.get("family") == "inet6" and address is not None:
                on[address] = info.get("prefixlen")
    return seen, names
