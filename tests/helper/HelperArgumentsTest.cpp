/*
 * Drives parse_arguments the way a process start would, with an argv built from string lists. Only
 * two jobs are accepted: list with exactly one of the tool names ss or netstat, and terminate with
 * a decimal pid, a process name of at most 256 bytes and a peer address that parse_listed_address
 * accepts. Every other shape comes back as Refused with a fixed message, and the table pins each
 * message text, so a change to any wording shows up here.
 */
#include "helper/HelperArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

using namespace velquor::helper;

namespace {

using Args = std::vector<std::string>;

// Builds a C-style argv with the program name first and then pointers into the caller's strings,
// which outlive the call. The trailing nullptr gives argv[argc] as main would see it, and argc
// excludes it. For {"list", "ss"} the vector holds four entries and argc is 3.
std::variant<ListRequest, TerminateRequest, Refused> parse(const Args& args) {
    std::vector<const char*> argv{"velquor-helper"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return parse_arguments(static_cast<int>(argv.size() - 1), argv.data());
}

} // namespace

// Each row pairs an argument list with its exact refusal text. Case matters, tool paths and shells
// are refused, extra options count as extra arguments, and the pid must be plain decimal digits
// within int range, so 2147483648 is refused while 2147483647 is accepted below.
TEST(HelperArgumentsTest, RefusesAnythingButTheTwoJobs) {
    const struct {
        Args args;
        const char* why;
    } rows[] = {
        {{}, "no job given"},
        {{"--help"}, "unknown job '--help'"},
        {{"-h"}, "unknown job '-h'"},
        {{"List", "ss"}, "unknown job 'List'"},
        {{"kill", "812"}, "unknown job 'kill'"},
        {{""}, "unknown job ''"},
        {{"list"}, "list takes one argument, ss or netstat"},
        {{"list", "ss", "-p"}, "list takes one argument, ss or netstat"},
        {{"list", "/usr/bin/ss"}, "unknown tool '/usr/bin/ss'"},
        {{"list", "SS"}, "unknown tool 'SS'"},
        {{"list", "sh"}, "unknown tool 'sh'"},
        {{"terminate", "812", "java"},
         "terminate takes three arguments: pid, process name, peer address"},
        {{"terminate", "812", "java", "198.51.100.7", "--force"},
         "terminate takes three arguments: pid, process name, peer address"},
        {{"terminate", "0", "java", "198.51.100.7"}, "'0' is not a process id"},
        {{"terminate", "-1", "java", "198.51.100.7"}, "'-1' is not a process id"},
        {{"terminate", "+812", "java", "198.51.100.7"}, "'+812' is not a process id"},
        {{"terminate", " 812", "java", "198.51.100.7"}, "' 812' is not a process id"},
        {{"terminate", "812 ", "java", "198.51.100.7"}, "'812 ' is not a process id"},
        {{"terminate", "0x32c", "java", "198.51.100.7"}, "'0x32c' is not a process id"},
        {{"terminate", "8.12", "java", "198.51.100.7"}, "'8.12' is not a process id"},
        {{"terminate", "", "java", "198.51.100.7"}, "'' is not a process id"},
        {{"terminate", "2147483648", "java", "198.51.100.7"}, "'2147483648' is not a process id"},
        {{"terminate", "99999999999", "java", "198.51.100.7"}, "'99999999999' is not a process id"},
        {{"terminate", "812", "java", "example.org"}, "'example.org' is not an IP address"},
        {{"terminate", "812", "java", "198.51.100.7:7654"},
         "'198.51.100.7:7654' is not an IP address"},
        {{"terminate", "812", "java", "198.51.100"}, "'198.51.100' is not an IP address"},
        {{"terminate", "812", "java", ""}, "'' is not an IP address"},
        {{"terminate", "812", std::string(257, 'j'), "198.51.100.7"},
         "the process name is longer than 256 bytes"},
    };
    for (const auto& row : rows) {
        const auto parsed = parse(row.args);
        const auto* refused = std::get_if<Refused>(&parsed);
        // ASSERT stops at the first row that parses into a request, since refused would be null on
        // the next line, and PrintToString names the offending row.
        ASSERT_NE(refused, nullptr) << testing::PrintToString(row.args);
        EXPECT_EQ(refused->why, row.why) << testing::PrintToString(row.args);
    }
}

// Leading zeros are accepted (007 gives 7), and the name may be empty, contain spaces or start
// with a dash. peer_text keeps the argument as typed, while peer must equal what
// parse_listed_address makes of it, so bracketed, mapped and zone-suffixed forms are accepted.
TEST(HelperArgumentsTest, TakesTheTwoJobsAsTheProgramAsksForThem) {
    EXPECT_EQ(std::get<ListRequest>(parse({"list", "ss"})).tool, ListingTool::ss);
    EXPECT_EQ(std::get<ListRequest>(parse({"list", "netstat"})).tool, ListingTool::netstat);

    const struct {
        Args args;
        pid_t pid;
        const char* name;
    } rows[] = {
        {{"terminate", "812", "java", "198.51.100.7"}, 812, "java"},
        {{"terminate", "007", "java", "::1"}, 7, "java"},
        {{"terminate", "2147483647", "", "*"}, 2147483647, ""}, // a record without a name
        {{"terminate", "812", "my app", "::ffff:192.0.2.10"}, 812, "my app"},
        {{"terminate", "812", "-x", "[fe80::1]%eth0"}, 812, "-x"}, // a name, not an option
    };
    for (const auto& row : rows) {
        const auto parsed = parse(row.args);
        const auto* request = std::get_if<TerminateRequest>(&parsed);
        ASSERT_NE(request, nullptr) << testing::PrintToString(row.args);
        EXPECT_EQ(request->pid, row.pid);
        EXPECT_EQ(request->name, row.name);
        EXPECT_EQ(request->peer_text, row.args[3]);
        // The dereference relies on each row's address parsing, which an accepted terminate
        // request already requires.
        EXPECT_EQ(request->peer, *parse_listed_address(row.args[3]));
    }
}
