// Users for the form tests: a new user of a new group, logged in with the empty password.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/TUser.h"

inline void LoginNewUserOfGroup(TUserGroupRecord g, const std::string& user) {
    g.Flags |= USERFLAG_ENABLED;
    if (g.Name.empty()) g.Name = "G-" + user;
    std::string gv, uv;
    ASSERT_EQ(gUser->WriteGroup(gv, g), urOk);
    TUserRecord u;
    u.Flags = USERFLAG_ENABLED;
    u.Name = user;
    u.Password = HashUserPassword("");
    u.GroupId = gv;
    ASSERT_EQ(gUser->WriteUser(gv, uv, u), urOk);
    ASSERT_TRUE(gUser->LoginUser(user, ""));
}
