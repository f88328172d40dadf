#include "engine/RecordsIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquor {
namespace {

ConnectionRecord rec(const std::string& remote_ip, const std::string& action) {
    ConnectionRecord r;
    r.proto = "tcp";
    r.remote_ip = remote_ip;
    r.action = action;
    return r;
}

std::vector<std::string> shown(const RecordsIndex& index) {
    std::vector<std::string> out;
    for (const auto& [key, r] : index.entries())
        out.push_back(key + "=" + r.remote_ip + "/" + r.action);
    return out;
}

TEST(RecordsIndexTest, ReplacedEntryKeepsItsPlaceAndNewKeysGoToTheEnd) {
    RecordsIndex index;
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find("a"), nullptr);

    index.file("a", rec("198.51.100.1", "observe"));
    index.file("b", rec("198.51.100.2", "observe"));
    index.file("c", rec("198.51.100.3", "observe"));
    index.file("a", rec("198.51.100.1", "block"));
    index.file("d", rec("198.51.100.4", "observe"));
    index.file("c", rec("198.51.100.9", "redirect"));

    EXPECT_EQ(shown(index), (std::vector<std::string>{
                                "a=198.51.100.1/block", "b=198.51.100.2/observe",
                                "c=198.51.100.9/redirect", "d=198.51.100.4/observe"}));
    EXPECT_EQ(index.size(), 4u);

    // Lookups reach the entry itself, so a change through them is what readers see.
    ConnectionRecord* found = index.find("b");
    ASSERT_NE(found, nullptr);
    found->action = "redirect";
    const RecordsIndex& const_index = index;
    ASSERT_NE(const_index.find("b"), nullptr);
    EXPECT_EQ(const_index.find("b")->action, "redirect");
    EXPECT_EQ(&index.entries()[1].second, found);
    EXPECT_EQ(const_index.find("e"), nullptr);
}

} // namespace
} // namespace velquor
