// Named parameters: the table's look-ups and the tag settings taken from a
// parameter.
#include "drivers/field/wake/WAKEParam.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(WAKEParamTest, TheListFindsByExactFullNameAndListsAGroupInTableOrder)
{
    TParamsList list(true);
    // The raw pointer is returned so that the checks below can compare identity, which names alone
    // could not do for the two G.a entries.
    const auto add = [&](const char* group, const char* name) {
        auto* param = new TWAKEParam(MakeParamText(group, name, "d"));
        list.Add(param);
        return param;
    };
    TParam* b = add("G", "b");
    add("H", "a");
    TParam* a = add("G", "a");
    add("G", "a"); // a second of the same name is never found
    EXPECT_EQ(list.FindParam("G.a"), a);
    EXPECT_EQ(list.FindParam("G.b"), b);
    EXPECT_EQ(list.FindParam("G"), nullptr);
    EXPECT_EQ(list.FindParam("g.a"), nullptr);
    const auto names = list.GetParamsList("G");
    // Three, since the duplicate G.a is listed even though a look-up stops at the first. Order is
    // that of adding, b before a, and H.a is left out.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], std::make_pair(std::string("b"), b));
    EXPECT_EQ(names[1], std::make_pair(std::string("a"), a));
    // With b gone the rest move up: H.a is at 0, a at 1 and the second G.a at 2.
    list.Remove(b);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.IndexOf(a), 1);

    a->SetGroupName("K");
    EXPECT_EQ(a->FullName(), "K.a") << "a renamed parameter is found by its new name";
    EXPECT_EQ(list.FindParam("K.a"), a);
    EXPECT_EQ(list.GetItem(0)->FullName(), "H.a") << "the others keep the texts they share";
}

TEST(WAKEParamTest, ATagTakesNameTypeAndAccessFromItsParameter)
{
    TBlock read, write;
    struct TCase {
        TBlock* Read;
        TBlock* Write;
        TTagAccessType Access;
        bool ReadOnly;
    };
    // Read-only means that there is no write block. A parameter that can only be written is
    // therefore not read-only, though it cannot be read.
    const TCase cases[] = {
        {&read, &write, atFull, false},
        {&read, nullptr, atRead, true},
        {nullptr, &write, atWrite, false},
    };
    for (const TCase& c : cases) {
        TWAKEParam param(MakeParamText("Группа", "Имя", "Описание"));
        param.SetType(VT_UI2);
        param.SetReadBlock(c.Read);
        param.SetWriteBlock(c.Write);
        TWAKETag tag;
        tag.SetSettingsFromParam(param);
        EXPECT_EQ(tag.InternalName(), "Группа.Имя");
        EXPECT_EQ(tag.Name(), "Имя");
        EXPECT_EQ(tag.Description(), "Описание");
        EXPECT_EQ(tag.vType(), VT_UI2);
        EXPECT_EQ(tag.AccessType(), c.Access);
        EXPECT_EQ(tag.OnlyForRead(), c.ReadOnly);

        TWAKETag bound;
        // Binding also enters the tag in the parameter's own list, which copying the settings
        // above is not shown to do. The parameter is declared first, so it outlives the tag bound
        // to it.
        bound.BindParam(&param);
        EXPECT_EQ(bound.OnlyForRead(), c.Write == nullptr);
        EXPECT_EQ(param.TagsList().back(), &bound);
        const auto clone = bound.CloneSelf();
        // The cast is to a reference, so a clone of another type throws and fails the test instead
        // of giving null.
        EXPECT_EQ(dynamic_cast<TWAKETag&>(*clone).InternalName(), "Группа.Имя");
    }
}

} // namespace quarn
