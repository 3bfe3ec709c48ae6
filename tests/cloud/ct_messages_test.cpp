// The login record and the user, device detail, device record and string
// lists.
#include "cloud/ct_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud_events_fixture.h"

namespace {

using ctwire::Bytes;

std::unique_ptr<CTResponseData> Response(uint32_t kind, const Bytes& payload, uint32_t result = 0) {
    auto r = std::make_unique<CTResponseData>();
    r->kind = kind;
    r->result = result;
    r->payloadLength = static_cast<uint32_t>(payload.size());
    if (!payload.empty()) r->Append(payload.data(), r->payloadLength);
    return r;
}

std::u16string TextOf(const CMBuffer& b) {
    if (b.length == 0) return u"";
    std::u16string t(reinterpret_cast<const char16_t*>(b.data), b.length / 2);
    EXPECT_EQ(t.back(), u'\0') << "copies end with a terminator";
    t.pop_back();
    return t;
}

template <typename Node, typename List>
std::vector<Node*> Nodes(List& list) {
    std::vector<Node*> out;
    for (CMNode* n = list.head; n; n = n->next) out.push_back(static_cast<Node*>(n));
    EXPECT_EQ(list.count, static_cast<int32_t>(out.size()));
    return out;
}

TEST(CloudLoginRecord, Decoding) {
    EventRecorder events;
    CTResponseLogin record;
    record.owner = &events;
    auto accepted = Response(10, ctwire::EncodeLoginResult({u"Ann", 42}));
    record.Decode(*accepted);
    EXPECT_EQ(TextOf(record.userName), u"Ann");
    EXPECT_EQ(record.userValue, 42u);

    auto refused = Response(10, ctwire::EncodeLoginResult({u"Bob", 7}), 1);
    record.Decode(*refused);  // a refusal changes nothing
    EXPECT_EQ(TextOf(record.userName), u"Ann");
    EXPECT_EQ(record.userValue, 42u);

    auto bare = Response(10, {});
    record.Decode(*bare);
    EXPECT_EQ(record.userValue, 0u);
    EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{
                                   {CTEventHandled, 10, 0, 0}, {CTEventHandled, 10, 1, 0}, {CTEventHandled, 10, 0, 0}}));
}

TEST(CloudUserList, ReceivedOrderAndEmptyNames) {
    EventRecorder events;
    CTResponseUserList list;
    list.owner = &events;
    const std::vector<ctwire::UserEntry> users = {{u"zed", 1}, {u"", 2}, {std::u16string(40, u'n'), 3}};
    auto r = Response(50, ctwire::EncodeUserList(users));
    list.Decode(*r);
    const auto nodes = Nodes<CTResponseUserNode>(list);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(TextOf(nodes[0]->userName), u"zed");
    EXPECT_EQ(nodes[1]->userName.length, 0u);  // empty name: empty buffer
    EXPECT_EQ(TextOf(nodes[2]->userName), std::u16string(32, u'n'));
    EXPECT_EQ(nodes[2]->userValue, 3u);
    EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{{CTEventHandled, 50, 0, 0}}));
}

TEST(CloudDeviceDetail, VariableEntries) {
    CTResponseDeviceDetail list;
    auto r = Response(100, ctwire::EncodeDeviceDetail(std::vector<ctwire::DeviceEntry>{{1, 2, u"ab"}, {3, 4, u"cde"}}));
    ASSERT_EQ(r->length, 2u + 6 + 6 + 6 + 8);  // "ab" takes textBytes 6
    list.Decode(*r);
    const auto nodes = Nodes<CTResponseDeviceNode>(list);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(TextOf(nodes[0]->detailText), u"ab");
    EXPECT_EQ(nodes[1]->codeFirst, 3);
    EXPECT_EQ(TextOf(nodes[1]->detailText), u"cde");

    const CTDeviceDetailKey hit{3, 4}, miss{3, 5};
    EXPECT_EQ(list.Find(&hit), nodes[1]);
    EXPECT_EQ(list.Find(&miss), nullptr);
}

TEST(CloudDeviceDetail, ShortEntries) {
    // textBytes 20 but only 4 bytes of text follow: the text is cut at the
    // payload's end and still terminated.
    const Bytes beyond = {1, 0, 9, 0, 8, 0, 20, 0, 'h', 0, 'i', 0};
    // No terminator inside textBytes.
    const Bytes unterminated = {1, 0, 1, 0, 2, 0, 4, 0, 'u', 0, 'v', 0, 'w', 0};
    // A second entry cut inside its fixed fields.
    const Bytes cutFixed = {2, 0, 1, 0, 2, 0, 2, 0, 0, 0, 5, 0};
    struct Case {
        const char* name;
        Bytes payload;
        std::vector<std::u16string> texts;
    };
    const Case cases[] = {
        {"text beyond the payload", beyond, {u"hi"}},
        {"no terminator", unterminated, {u"uv"}},
        {"second entry cut in its fixed fields", cutFixed, {u""}},
        {"count only", {3, 0}, {}},
    };
    for (const auto& c : cases) {
        CTResponseDeviceDetail list;
        auto r = Response(100, c.payload);
        list.Decode(*r);
        std::vector<std::u16string> texts;
        for (auto* n : Nodes<CTResponseDeviceNode>(list)) texts.push_back(TextOf(n->detailText));
        EXPECT_EQ(texts, c.texts) << c.name;
    }
}

TEST(CloudDeviceRecords, DescendingNames) {
    EventRecorder events;
    CTResponseDeviceRecordList list;
    list.owner = &events;
    const std::vector<ctwire::RecordEntry> records = {
        {1, u"a", u"first"}, {2, u"c", u"second"}, {3, u"b", u"third"}, {4, u"ab", u""}, {5, std::u16string(32, u'z'), u""}};
    // A nonzero result still replaces the list and is reported.
    auto r = Response(150, ctwire::EncodeDeviceRecords(records), 6);
    list.Decode(*r);
    std::vector<uint32_t> ids;
    for (auto* n : Nodes<CTResponseDeviceRecordNode>(list)) ids.push_back(n->recordId);
    EXPECT_EQ(ids, (std::vector<uint32_t>{5, 2, 3, 4, 1}));
    auto* full = static_cast<CTResponseDeviceRecordNode*>(list.head);
    EXPECT_EQ(std::u16string(full->recordName, 32), std::u16string(32, u'z'));  // copied whole
    EXPECT_EQ(std::u16string(static_cast<CTResponseDeviceRecordNode*>(list.tail)->recordText), u"first");
    EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{{CTEventHandled, 150, 6, 0}}));
}

TEST(CloudStringList, AscendingCodesLaterFirstAmongEqual) {
    CTResponseStringList list;
    const std::vector<ctwire::StringEntry> strings = {
        {10, 5, u"five"}, {11, 1, u"one"}, {12, 3, u"three"}, {13, 3, u"three again"}, {14, 0xFFFF, u"last"}};
    auto r = Response(300, ctwire::EncodeStringList(strings));
    list.Decode(*r);
    std::vector<uint32_t> ids;
    for (auto* n : Nodes<CTResponseStringNode>(list)) ids.push_back(n->stringId);
    EXPECT_EQ(ids, (std::vector<uint32_t>{11, 13, 12, 10, 14}));
    EXPECT_EQ(std::u16string(static_cast<CTResponseStringNode*>(list.head)->stringText), u"one");
}

TEST(CloudLists, TruncatedAnswersKeepWholeEntries) {
    Bytes users = ctwire::EncodeUserList(std::vector<ctwire::UserEntry>{{u"a", 1}, {u"b", 2}});
    users.resize(users.size() - 3);
    Bytes strings = ctwire::EncodeStringList(std::vector<ctwire::StringEntry>{{1, 1, u"x"}, {2, 2, u"y"}});
    strings.resize(strings.size() - 1);
    Bytes records = ctwire::EncodeDeviceRecords(std::vector<ctwire::RecordEntry>{{1, u"n", u"t"}});
    records[0] = 9;
    CTResponseUserList u;
    CTResponseStringList s;
    CTResponseDeviceRecordList d;
    auto ru = Response(50, users), rs = Response(300, strings), rd = Response(150, records);
    u.Decode(*ru);
    s.Decode(*rs);
    d.Decode(*rd);
    EXPECT_EQ(u.count, 1);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(d.count, 1);
}

}  // namespace
