// The tests' guards of the interface texts and the users: each sets the object it finds aside,
// gives a fresh one, and puts the one it found back on every way out of its scope.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/TTerMemRegistry.h"

TEST(CoreObjectGuards, GiveFreshObjectsAndPutBackTheOnesTheyFound) {
    TTempProgramFolder folder(true);
    folder.WriteFile("Ini/setup.ini", "[UserID]\r\n");
    CreateMemRegistry(folder.File("Ini/setup.ini"));
    {
        TInterfaceGuard stationTexts("ENG");
        TUserGuard stationUsers;
        TUser& users = stationUsers.Install();
        TInterface* const texts = gInterface;
        ASSERT_NE(texts, nullptr);
        EXPECT_EQ(gUser, &users);
        {
            TInterfaceGuard ownTexts;
            TUserGuard ownUsers;
            EXPECT_EQ(gInterface, nullptr);
            EXPECT_EQ(gUser, nullptr);
            ownTexts.Install("ENG");
            EXPECT_NE(gInterface, texts);
            TUser& first = ownUsers.Install();
            EXPECT_EQ(gUser, &first);
            ownUsers.Install();  // the next start: the first is freed
            EXPECT_NE(gUser, nullptr);
            ownUsers.Free();
            EXPECT_EQ(gUser, nullptr);
        }
        EXPECT_EQ(gInterface, texts);
        EXPECT_EQ(gUser, &users);
        // A scope left early (as a failed assertion leaves a test) puts them back too.
        EXPECT_THROW(
            {
                TInterfaceGuard ownTexts("ENG");
                TUserGuard ownUsers;
                ownUsers.Install();
                throw std::runtime_error("stopped early");
            },
            std::runtime_error);
        EXPECT_EQ(gInterface, texts);
        EXPECT_EQ(gUser, &users);
    }
    EXPECT_EQ(gInterface, nullptr);
    EXPECT_EQ(gUser, nullptr);
    FreeMemRegistry();
}
