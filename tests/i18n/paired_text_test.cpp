/*
 * Checks that a pair of Chinese and English texts gives the side matching the interface language.
 */
#include "i18n/paired_text.h"

#include <gtest/gtest.h>

TEST(PairedText, FollowsInterfaceLanguage)
{
    setChineseInterface(true);
    EXPECT_EQ(pairedText("取消", "Cancel"), QStringLiteral("取消"));
    setChineseInterface(false);
    EXPECT_EQ((PairedText { "取消", "Cancel" }).text(), QStringLiteral("Cancel"));
}
