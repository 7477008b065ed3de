// The words install says for a serve that other machines are to reach:
// Windows' firewall lets no one in to a port until a rule allows it, and
// only an administrator can add one. Platform-neutral text.
#pragma once

#include <string>

namespace hwtools {

// The command that opens TCP `port` to incoming connections, whole on one
// line as netsh takes it.
inline std::string FirewallRuleCommand(unsigned short port) {
    return "netsh advfirewall firewall add rule name=\"hwsensors\" dir=in action=allow protocol=TCP localport=" +
           std::to_string(port);
}

// For an address other machines may reach (not loopback): what to run, as
// indented lines; empty for loopback, which the firewall never stands in
// front of.
inline std::string FirewallHint(bool loopback, unsigned short port) {
    if (loopback) {
        return {};
    }
    return "  other machines reach port " + std::to_string(port) +
           " once Windows' firewall lets them in; from a command prompt opened with \"Run as administrator\":\n"
           "    " + FirewallRuleCommand(port) + "\n";
}

}  // namespace hwtools
