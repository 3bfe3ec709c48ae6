// The login record and the user, device detail, device record and string
// lists.
#include "cloud/ct_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud_events_fixture.h"

namespace {

using ctwire::Bytes;

// Builds a response by hand, with no frame parser involved, so these tests depend on the decoders
// alone. payloadLength and the appended bytes always agree here; a test that wants a damaged
// answer has to damage the payload itself. An empty payload skips Append, since data() of an empty
// vector may be null. Several callers pass a temporary payload that is gone before Decode runs.
std::unique_ptr<CTResponseData> Response(uint32_t kind, const Bytes& payload, uint32_t result = 0) {
    auto r = std::make_unique<CTResponseData>();
    r->kind = kind;
    r->result = result;
    r->payloadLength = static_cast<uint32_t>(payload.size());
    if (!payload.empty()) r->Append(payload.data(), r->payloadLength);
    return r;
}

// length counts bytes and includes the terminator: "Ann" is 8 bytes, so four code units are read
// and the last one, the zero, is popped. A length of 0 returns early because back() on an empty
// string would be undefined.
std::u16string TextOf(const CMBuffer& b) {
    if (b.length == 0) return u"";
    std::u16string t(reinterpret_cast<const char16_t*>(b.data), b.length / 2);
    EXPECT_EQ(t.back(), u'\0') << "copies end with a terminator";
    t.pop_back();
    return t;
}

// A text field as the layout gives it: each ASCII character as a UTF-16LE
// code unit, then zeros to the field's end.
Bytes AsciiField(const char* text, size_t fieldBytes) {
    Bytes field(fieldBytes, 0);
    // The bound keeps a whole code unit inside the field, and the odd bytes stay zero as the high
    // halves. A text that fills the field is left without a terminator.
    for (size_t i = 0; text[i] && 2 * i + 1 < fieldBytes; ++i) field[2 * i] = static_cast<uint8_t>(text[i]);
    return field;
}

// Byte groups of a payload, joined in order.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Walks the chain from head and checks that count agrees with the nodes found, so each test that
// uses it also tests the counter. The cast is unchecked: the caller has to name the node type that
// the list really holds.
template <typename Node, typename List>
std::vector<Node*> Nodes(List& list) {
    std::vector<Node*> out;
    for (CMNode* n = list.head; n; n = n->next) out.push_back(static_cast<Node*>(n));
    EXPECT_EQ(list.count, static_cast<int32_t>(out.size()));
    return out;
}

// One record takes three answers in turn, so each step also shows what is left of the one before:
// an accepted login fills it, a refused one leaves it alone, and an accepted one with no payload
// sets the value back to 0.
TEST(CloudLoginRecord, Decoding) {
    EventRecorder events;
    CTResponseLogin record;
    record.owner = &events;
    auto accepted = Response(10, ctwire::EncodeLoginResult({u"Ann", 42}));
    record.Decode(*accepted);
    EXPECT_EQ(TextOf(record.userName), u"Ann");
    EXPECT_EQ(record.userValue, 42u);

    // Name and value both differ from the first answer, so a partial overwrite would show in
    // either check.
    auto refused = Response(10, ctwire::EncodeLoginResult({u"Bob", 7}), 1);
    record.Decode(*refused);  // a refusal changes nothing
    EXPECT_EQ(TextOf(record.userName), u"Ann");
    EXPECT_EQ(record.userValue, 42u);

    // Result 0 separates this from the refusal: the missing payload is taken as an answer, and
    // userValue goes from 42 to 0.
    auto bare = Response(10, {});
    record.Decode(*bare);
    EXPECT_EQ(record.userValue, 0u);
    // The refusal is reported as handled too, with its result 1 in the third field. A listener has
    // to look at the result to tell it from a success.
    EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{
                                   {CTEventHandled, 10, 0, 0}, {CTEventHandled, 10, 1, 0}, {CTEventHandled, 10, 0, 0}}));
}

// The answers below are written out field by field from the wire layouts,
// not made by the encoder the service shares with the client.
TEST(CloudLoginRecord, FieldsFromTheirBytes) {
    CTResponseLogin record;
    // Integers are stored low byte first, so 2A 01 00 80 reads as 0x8000012A. The nonzero top byte
    // exposes a read of fewer than four bytes, and the unequal bytes expose a wrong order.
    const Bytes payload = Join({AsciiField("Ann", 66),         // userName, 66-byte field
                                {0x2A, 0x01, 0x00, 0x80}});    // userValue 0x8000012A at 66
    // Guards the hand-written bytes themselves: 66 for the name and 4 for the value.
    ASSERT_EQ(payload.size(), 70u);
    auto r = Response(10, payload);
    record.Decode(*r);
    EXPECT_EQ(TextOf(record.userName), u"Ann");
    EXPECT_EQ(record.userValue, 0x8000012Au);
}

// Each list starts with a 16-bit entry count, low byte first. Users, records and strings then have
// entries of a fixed size, while device details carry their own text length, so their next entry
// can be found only by reading the one before.
TEST(CloudLists, EntriesFromTheirBytes) {
    // The second name is 66 zero bytes and has to come out as an empty buffer of length 0, not as
    // a buffer holding just a terminator.
    const Bytes users = Join({{0x02, 0x00},                                     // 2 entries of 70 bytes
                              AsciiField("zed", 66), {0x01, 0x02, 0x03, 0x04},  // userValue 0x04030201
                              AsciiField("", 66), {0x05, 0x00, 0x00, 0x00}});
    CTResponseUserList userList;
    auto ru = Response(50, users);
    userList.Decode(*ru);
    const auto u = Nodes<CTResponseUserNode>(userList);
    // An ASSERT, because the indexing below would run past the vector if an entry were missing.
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(TextOf(u[0]->userName), u"zed");
    EXPECT_EQ(u[0]->userValue, 0x04030201u);
    EXPECT_EQ(u[1]->userName.length, 0u);
    EXPECT_EQ(u[1]->userValue, 5u);

    // The first entry starts at 2 and takes 6 fixed bytes plus 6 of text, so the second starts at
    // 14. textBytes includes the terminator: "ab" is three code units.
    const Bytes detail = {0x02, 0x00,                          // 2 entries
                          0x34, 0x12, 0x78, 0x56,              // codeFirst 0x1234, codeSecond 0x5678
                          0x06, 0x00, 'a', 0, 'b', 0, 0, 0,    // textBytes 6: "ab"
                          0x01, 0x00, 0x02, 0x00,              // the next entry right after
                          0x04, 0x00, 'c', 0, 0, 0};
    CTResponseDeviceDetail detailList;
    auto rd = Response(100, detail);
    detailList.Decode(*rd);
    const auto d = Nodes<CTResponseDeviceNode>(detailList);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0]->codeFirst, 0x1234);
    EXPECT_EQ(d[0]->codeSecond, 0x5678);
    EXPECT_EQ(TextOf(d[0]->detailText), u"ab");
    EXPECT_EQ(d[1]->codeFirst, 1);
    EXPECT_EQ(d[1]->codeSecond, 2);
    EXPECT_EQ(TextOf(d[1]->detailText), u"c");

    // 4 + 64 + 256 = 324 bytes, with no padding between the fields.
    const Bytes records = Join({{0x01, 0x00},                 // 1 entry of 324 bytes
                                {0x78, 0x56, 0x34, 0x12},     // recordId 0x12345678
                                AsciiField("name", 64),       // recordName, 32 code units
                                AsciiField("text", 256)});    // recordText, 128 code units
    CTResponseDeviceRecordList recordList;
    auto rr = Response(150, records);
    recordList.Decode(*rr);
    const auto rec = Nodes<CTResponseDeviceRecordNode>(recordList);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0]->recordId, 0x12345678u);
    EXPECT_EQ(std::u16string(rec[0]->recordName), u"name");
    EXPECT_EQ(std::u16string(rec[0]->recordText), u"text");

    // 4 + 2 + 66 = 72 bytes. The text starts at byte 6 of the entry, which is not a multiple of
    // four.
    const Bytes strings = Join({{0x01, 0x00},                 // 1 entry of 72 bytes
                                {0x0D, 0x0C, 0x0B, 0x0A},     // stringId 0x0A0B0C0D
                                {0x02, 0x01},                 // stringCode 0x0102
                                AsciiField("hello", 66)});    // stringText
    CTResponseStringList stringList;
    auto rs = Response(300, strings);
    stringList.Decode(*rs);
    const auto str = Nodes<CTResponseStringNode>(stringList);
    ASSERT_EQ(str.size(), 1u);
    EXPECT_EQ(str[0]->stringId, 0x0A0B0C0Du);
    EXPECT_EQ(str[0]->stringCode, 0x0102);
    EXPECT_EQ(std::u16string(str[0]->stringText), u"hello");
}

// Users stay in the order received, unlike the record and string lists below, which sort. The
// 40-character name meets a field of 66 bytes, or 33 code units, so 32 characters and a terminator
// remain. The value 3 behind it shows that the long name did not spill over.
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
    // One event for the whole answer, not one for each of the three users.
    EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{{CTEventHandled, 50, 0, 0}}));
}

TEST(CloudDeviceDetail, VariableEntries) {
    CTResponseDeviceDetail list;
    auto r = Response(100, ctwire::EncodeDeviceDetail(std::vector<ctwire::DeviceEntry>{{1, 2, u"ab"}, {3, 4, u"cde"}}));
    // The count, then 6 fixed bytes per entry with 6 bytes of text for "ab" and 8 for "cde",
    // terminators included: 28 in all.
    ASSERT_EQ(r->length, 2u + 6 + 6 + 6 + 8);  // "ab" takes textBytes 6
    list.Decode(*r);
    const auto nodes = Nodes<CTResponseDeviceNode>(list);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(TextOf(nodes[0]->detailText), u"ab");
    EXPECT_EQ(nodes[1]->codeFirst, 3);
    EXPECT_EQ(TextOf(nodes[1]->detailText), u"cde");

    // The miss shares codeFirst with the second entry, so Find has to compare both codes. A hit
    // returns the list's own node, as the pointer comparison shows.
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
    // The number of texts is also the number of entries that must survive.
    struct Case {
        const char* name;
        Bytes payload;
        std::vector<std::u16string> texts;
    };
    // In the third case two bytes are left where six fixed ones are needed, so the second entry is
    // dropped and the first, with its empty text, stays. In the second case 'w' lies beyond
    // textBytes and must not leak into the text. A count of 3 with nothing behind it gives an
    // empty list whose count is 0.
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
    // The names arrive unsorted, and "a" is a prefix of "ab", so the order for names of unequal
    // length is covered as well.
    const std::vector<ctwire::RecordEntry> records = {
        {1, u"a", u"first"}, {2, u"c", u"second"}, {3, u"b", u"third"}, {4, u"ab", u""}, {5, std::u16string(32, u'z'), u""}};
    // A nonzero result still replaces the list and is reported.
    auto r = Response(150, ctwire::EncodeDeviceRecords(records), 6);
    list.Decode(*r);
    std::vector<uint32_t> ids;
    for (auto* n : Nodes<CTResponseDeviceRecordNode>(list)) ids.push_back(n->recordId);
    // The ids stand for the names z..., c, b, ab, a. The longer "ab" comes before "a" in
    // descending order.
    EXPECT_EQ(ids, (std::vector<uint32_t>{5, 2, 3, 4, 1}));
    // 32 characters fill all 32 code units of the wire field and leave no terminator, so the
    // comparison passes the length instead of searching for a zero.
    auto* full = static_cast<CTResponseDeviceRecordNode*>(list.head);
    EXPECT_EQ(std::u16string(full->recordName, 32), std::u16string(32, u'z'));  // copied whole
    EXPECT_EQ(std::u16string(static_cast<CTResponseDeviceRecordNode*>(list.tail)->recordText), u"first");
    EXPECT_EQ(events.Events(), (std::vector<RecordedEvent>{{CTEventHandled, 150, 6, 0}}));
}

TEST(CloudStringList, AscendingCodesLaterFirstAmongEqual) {
    CTResponseStringList list;
    // Ids 12 and 13 share code 3 to show the order among equals. 0xFFFF would be -1 as a signed
    // 16-bit value and sort first, so its place at the end shows an unsigned comparison.
    const std::vector<ctwire::StringEntry> strings = {
        {10, 5, u"five"}, {11, 1, u"one"}, {12, 3, u"three"}, {13, 3, u"three again"}, {14, 0xFFFF, u"last"}};
    auto r = Response(300, ctwire::EncodeStringList(strings));
    list.Decode(*r);
    std::vector<uint32_t> ids;
    for (auto* n : Nodes<CTResponseStringNode>(list)) ids.push_back(n->stringId);
    // The codes behind these ids are 1, 3, 3, 5 and 0xFFFF; 13 arrived after 12 but stands before
    // it.
    EXPECT_EQ(ids, (std::vector<uint32_t>{11, 13, 12, 10, 14}));
    EXPECT_EQ(std::u16string(static_cast<CTResponseStringNode*>(list.head)->stringText), u"one");
}

TEST(CloudLists, TruncatedAnswersKeepWholeEntries) {
    Bytes users = ctwire::EncodeUserList(std::vector<ctwire::UserEntry>{{u"a", 1}, {u"b", 2}});
    // Of 142 bytes 139 remain, so the second user has 67 of its 70 bytes and is dropped whole.
    users.resize(users.size() - 3);
    Bytes strings = ctwire::EncodeStringList(std::vector<ctwire::StringEntry>{{1, 1, u"x"}, {2, 2, u"y"}});
    strings.resize(strings.size() - 1);
    Bytes records = ctwire::EncodeDeviceRecords(std::vector<ctwire::RecordEntry>{{1, u"n", u"t"}});
    // Raises the count from 1 to 9 with only one entry present. Decoding has to stop at the
    // payload's end, and the list's count must give the nodes made, not the number announced.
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
