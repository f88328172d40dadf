/*
 * Checks how the configuration member router_process_names chooses which owning processes'
 * connections the scan keeps. Without the member, only java counts, compared without regard to
 * case. An array of names replaces that set and is matched without case but in full. Any other
 * shape falls back to java and is logged once per engine. The saved configuration keeps the member
 * exactly as written. A changed member applies starting from the scan after the one that read it.
 * Each case runs two scans on a fresh home and engine with the same three-owner ss output.
 */
#include "EngineHarness.h"

#include "storage/DocumentFiles.h"
#include "support/TempHome.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velquor::test {
namespace {

namespace json = boost::json;

using RouterNamesTest = EngineHarness;

// Both routers and another program on high ports, none on a hinted port.
const std::string ROUTERS_OUTPUT = "tcp   ESTAB 0      0    192.0.2.10:20003   198.51.100.7:40000  "
                                   "users:((\"i2pd\",pid=901,fd=9))\n"
                                   "tcp   ESTAB 0      0    192.0.2.10:20004   198.51.100.8:40001  "
                                   "users:((\"JAVA\",pid=812,fd=87))\n"
                                   "tcp   ESTAB 0      0    192.0.2.10:20005   198.51.100.9:40002  "
                                   "users:((\"i2pd-x\",pid=903,fd=4))\n";

// Gathers the owner names of the indexed records; a record with no name is shown as "(none)".
std::set<std::string> kept_names(const RecordsIndex& index) {
    std::set<std::string> names;
    for (const auto& [key, rec] : index.entries())
        names.insert(rec.process_name.value_or("(none)"));
    return names;
}

TEST_F(RouterNamesTest, TheMemberNamesTheRoutersAndAnyOtherShapeCountsAsAbsentToldOnce) {
    struct Row {
        std::string member; // the member's JSON text; "" for none
        std::set<std::string> kept;
        std::string told; // the log line's reason; "" for none
    };
    // JAVA is kept under java and I2PD under i2pd, and i2pd-x never matches. An empty array keeps
    // nothing and draws no complaint.
    const std::vector<Row> rows = {
        {"", {"JAVA"}, ""},
        {R"(["i2pd"])", {"i2pd"}, ""},
        {R"(["java", "i2pd"])", {"JAVA", "i2pd"}, ""},
        {R"(["I2PD"])", {"i2pd"}, ""},
        {R"("i2pd")", {"JAVA"}, "it is a text, not an array of process names"},
        {R"(["i2pd", 5])", {"JAVA"}, "item 2 is a number, not a process name"},
        {R"({"name": "i2pd"})", {"JAVA"}, "it is an object, not an array of process names"},
        {"[]", {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.member.empty() ? "(absent)" : row.member);
        // Each row needs its own home and engine, because the notice is once per engine and the
        // stored config must be this row's.
        TempHome::wipe();
        const std::string config =
            row.member.empty()
                ? R"({"scan_interval_sec": 5})"
                : R"({"scan_interval_sec": 5, "router_process_names": )" + row.member + "}";
        write_file(paths().CONFIG_PATH, config);
        tool.install("ss", ROUTERS_OUTPUT);
        MonitorEngine& e = make_engine();
        e.scan_once();
        // A second scan would show a per-scan notice twice, and the check below requires a single
        // one.
        e.scan_once();
        EXPECT_EQ(kept_names(e.records_index), row.kept);

        std::vector<std::string> told;
        for (const auto& event : take_all())
            if (event.find("router_process_names") != std::string::npos)
                told.push_back(event);
        if (row.told.empty()) {
            // The streamed message is only built when the check fails, which is when told has an
            // element, so front() is not called on an empty list.
            EXPECT_TRUE(told.empty()) << told.front();
        } else {
            ASSERT_EQ(told.size(), 1u) << "once per run, not once per scan";
            EXPECT_EQ(told[0], "log: Configuration member \"router_process_names\" ignored: " +
                                   row.told + "; only java counts as the router's process");
        }

        // The saved configuration keeps the member as it was, and gains none.
        const json::object saved = json::parse(read_file(paths().CONFIG_PATH)).as_object();
        // Absent stays absent and a bad shape stays as written; the fallback never writes back to
        // the file.
        if (row.member.empty())
            EXPECT_FALSE(saved.contains("router_process_names")) << json::serialize(saved);
        else
            EXPECT_EQ(saved.at("router_process_names"), json::parse(row.member));
    }
}

TEST_F(RouterNamesTest, AChangedMemberCountsFromTheScanAfterTheCycleThatReadIt) {
    // No member is present, so the first scan keeps only the JAVA connection.
    write_file(paths().CONFIG_PATH, R"({"scan_interval_sec": 5})");
    tool.install("ss", ROUTERS_OUTPUT);
    MonitorEngine& e = make_engine();
    e.scan_once();
    EXPECT_EQ(kept_names(e.records_index), std::set<std::string>{"JAVA"});
    // As the window's settings or a hand edit reach the loaded configuration.
    {
        // Taken as the engine's other writers take it, so the change does not overlap a cycle that
        // reads the configuration.
        std::lock_guard lock(e.state_lock);
        e.store.config.as_object()["router_process_names"] = json::array{"i2pd"};
    }
    e.scan_once(); // still with the names it had when it began; reads them at its end
    EXPECT_EQ(kept_names(e.records_index), std::set<std::string>{"JAVA"});
    e.scan_once();
    EXPECT_EQ(kept_names(e.records_index), (std::set<std::string>{"JAVA", "i2pd"}));
}

} // namespace
} // namespace velquor::test
