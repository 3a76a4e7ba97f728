/*
 * Parses a nested document, reads from it, writes it back unchanged and puts one of its subtrees
 * into a second, newly built document.
 */
#include <gtest/gtest.h>

#include "ctk/json.h"

using namespace ctk::json;

TEST(JsonBasic, ParsesAndWritesBack) {
    JsonInputStream in(R"({"cmd":5,"sno":12.50,"param":{"name":"a\"b","list":[1,-0,true,null]}})");
    std::string name;
    in["param"]["name"] >> name;
    EXPECT_EQ(name, "a\"b");
    // The number keeps its trailing zero.
    EXPECT_EQ(in["sno"].numberValue().text(), "12.50");
    EXPECT_EQ(in.unit().toString(),
              R"({"cmd":5,"sno":12.50,"param":{"name":"a\"b","list":[1,-0,true,null]}})");

    JsonUnit out;
    out["a"] << 1;
    out["b"] = in["param"];
    EXPECT_EQ(out.toString(), R"({"a":1,"b":{"name":"a\"b","list":[1,-0,true,null]}})");
}
