// The reply scan against jsoncpp: every reply the scan reads gives, item by item and
// member by member, what the document reader gives; the replies it must leave to the
// document reader are declined; and a reply gives the same items whichever way it is read.
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service_provider/sync/sync_reply_scan.h"
#include "service_provider/sync/sync_servlet.h"

namespace {

using Kind = SYNC_REPLY_VALUE::Kind;

// The four members asked of the scan. Each item's values arrive in this order, so values[k] in the
// callback belongs to kNames[k].
const std::string_view kNames[] = {"time", "address", "body", "type"};

// One member as either reader saw it. integer is kept only for the Integer kind, so other kinds
// compare equal whatever the scan left in that field.
struct Seen {
  Kind kind;
  std::string text;
  INT64 integer;
  bool operator==(const Seen&) const = default;
};
using SeenItems = std::map<DWORD, std::vector<Seen>>;

// The scan's items, or false when it declined.
bool Scan(const std::string& reply, SeenItems* items, DWORD* count) {
  // Cleared first, so the map holds only this reply's items.
  items->clear();
  return ScanSyncReply(
      reply.data(), reply.size(), kNames, std::size(kNames),
      [&](DWORD index, const SYNC_REPLY_VALUE* values) {
        // Document leaves non-object items out of the map, so equality also requires the scan
        // never to call back for them.
        std::vector<Seen>& seen = (*items)[index];
        for (size_t k = 0; k < std::size(kNames); ++k) {
          seen.push_back({values[k].kind, std::string(values[k].text),
                          values[k].kind == Kind::Integer ? values[k].integer : 0});
        }
      },
      count);
}

// The same from jsoncpp's document, read with the settings the servlet's replies get.
bool Document(const std::string& reply, SeenItems* items, DWORD* count) {
  items->clear();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // With this limit, jsoncpp rejects replies nested more than 32 levels deep.
  builder["stackLimit"] = 32;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors)) return false;
  // This is the envelope the scan needs: an array of at least two elements whose second is an
  // object with a params array. Any other shape returns false.
  if (!root.isArray() || root.size() < 2 || !root[1].isObject() || !root[1]["params"].isArray()) return false;
  const Json::Value& params = root[1]["params"];
  *count = params.size();
  for (Json::ArrayIndex i = 0; i < params.size(); ++i) {
    if (!params[i].isObject()) continue;
    std::vector<Seen>& seen = (*items)[i];
    for (std::string_view name : kNames) {
      // Names are matched as exact byte ranges, so "ADDRESS" and "address " are other members.
      const Json::Value* value = params[i].find(name.data(), name.data() + name.size());
      if (!value) seen.push_back({Kind::Missing, "", 0});
      else if (value->isNull()) seen.push_back({Kind::Null, "", 0});
      else if (value->isString()) seen.push_back({Kind::String, value->asString(), 0});
      else if (value->isInt64()) seen.push_back({Kind::Integer, "", value->asInt64()});
      else seen.push_back({Kind::Other, "", 0});
    }
  }
  return true;
}

// Items are pasted in raw, so malformed item text yields a malformed reply.
std::string Envelope(const std::string& items) { return R"([{"result":0},{"function":"sms","params":[)" + items + "]}]"; }

// Both readers must accept each reply here and agree on the count and every member. The replies
// cover non-object items, -0, wide integers, escapes, raw control and high bytes, an escaped key,
// deep members outside the four names, name variants, loose whitespace, and extra members around
// params.
TEST(SyncReplyScan, ReadsWhatTheDocumentReaderReads) {
  const std::string replies[] = {
      Envelope(R"({"time":"2013-08-22 12:30:45","address":"Kzg2","body":"aGVsbG8=","type":1})"),
      Envelope(""),
      Envelope(R"(1,"x",null,[],true,{},{"type":2})"),
      Envelope(R"({"time":null,"address":"","type":-0},{"type":-5},{"type":123456789012345678})"),
      Envelope(R"({"type":"1"},{"type":false},{"body":7},{"body":[1,{"a":[]}]},{"address":{"x":"y"}})"),
      Envelope(R"({"body":"a\"b\\c\/d\b\f\n\r\t","address":"\u00e9\u4f60\u0000x"})"),
      Envelope("{\"body\":\"raw \x01\x1f bytes \xe4\xbd\xa0\xff\"}"),
      Envelope(R"({"ad\u0064ress":"escaped key","other":{"deep":[[[[{"k":null}]]]]},"displayName":"n"})"),
      Envelope(R"({"address":"a","ADDRESS":"b","address ":"c"})"),
      " \t\r\n[ {\"result\" : 0} ,\n {\"params\" : [ { \"type\" : 2 , \"time\" : \"1\" } ] , \"more\" : [true,false] } ] \n",
      R"([0,{"before":{"params":1},"params":[{"time":"t"}],"after":"x"},{"extra":[1,2]},"tail"])",
  };
  for (const std::string& reply : replies) {
    SeenItems scanned, read;
    DWORD scannedCount = 0, readCount = 0;
    ASSERT_TRUE(Scan(reply, &scanned, &scannedCount)) << reply;
    ASSERT_TRUE(Document(reply, &read, &readCount)) << reply;
    EXPECT_EQ(scannedCount, readCount) << reply;
    EXPECT_EQ(scanned, read) << reply;
  }
}

TEST(SyncReplyScan, DeclinesWhatItDoesNotRead) {
  const std::string replies[] = {
      "",
      "[]",
      "[0]",
      R"({"params":[]})",
      R"([0,[]])",
      R"([0,{"params":{}}])",
      R"([0,{"result":1}])",
      Envelope("{}") + " x",
      "\xEF\xBB\xBF" + Envelope("{}"),
      "/* note */" + Envelope("{}"),
      Envelope("{},"),
      Envelope(R"({"time":"1",})"),
      Envelope(R"({"type":1.0})"),
      Envelope(R"({"other":1e2})"),
      Envelope(R"({"type":1234567890123456789})"),
      Envelope(R"({"type":01})"),
      Envelope(R"({"type":-})"),
      Envelope(R"({"body":"\ud83d\ude00"})"),
      Envelope(R"({"other":"\uDC00"})"),
      Envelope(R"({"body":"\x41"})"),
      Envelope(R"({"body":"\u12"})"),
      Envelope(R"({"body":"a","body":"b"})"),
      Envelope(R"({"type":1,"type":null})"),
      R"([0,{"params":[],"params":[]}])",
      Envelope(R"({"body":"open)"),
      Envelope(R"({"other":tru})"),
      Envelope(R"({"other":)" + std::string(100, '[') + std::string(100, ']') + "}"),
      Envelope(R"({'body':'x'})"),
  };
  for (const std::string& reply : replies) {
    SeenItems scanned;
    DWORD count = 0;
    EXPECT_FALSE(Scan(reply, &scanned, &count)) << reply;
  }
}

TEST(SyncReplyScan, DeclinesMoreItemsThanTheCap) {
  std::string items = "0";
  // Starting from "0" and adding kSyncReplyMaxItems ",0" pieces gives one item past the cap;
  // removing the last ",0" below leaves exactly the cap.
  for (size_t i = 1; i <= kSyncReplyMaxItems; ++i) items += ",0";
  SeenItems scanned;
  DWORD count = 0;
  EXPECT_FALSE(Scan(Envelope(items), &scanned, &count));
  items.resize(items.size() - 2);
  EXPECT_TRUE(Scan(Envelope(items), &scanned, &count));
  EXPECT_EQ(count, DWORD(kSyncReplyMaxItems));
}

// A reply in the scan's form and the same items in forms it declines (comments, trailing
// commas, a surrogate escape) give the same items, count and mark.
TEST(SyncReplyScan, EitherReadingGivesTheSameItems) {
  const std::string item0 = R"({"address":"KzE=","body":"5L2g5aW9","displayName":"","time":"2013-08-22 12:30:44","type":2})";
  const std::string item1 = R"({"address":"KzI=","body":"aGk=","time":"2013-08-22 12:30:45","type":1})";
  struct Form {
    std::string reply;
    bool scanned;
  };
  // Only the first form is one the scan reads. ParseSmsReply must still give the same count, mark
  // and items for all four forms.
  const Form forms[] = {
      {Envelope(item0 + "," + item1 + R"(,{"time":"x\u0041"})"), true},
      {"// note\n" + Envelope(item0 + "," + item1 + R"(,{"time":"x\u0041"})"), false},
      {Envelope(item0 + "," + item1 + R"(,{"time":"x\u0041",},)"), false},
      {Envelope(item0 + "," + item1 + R"(,{"time":"x\u0041","other":"\ud83d\ude00"})"), false},
  };
  std::vector<SYNC_SMS_ITEM> expected;
  for (const Form& form : forms) {
    SeenItems scanned;
    DWORD scanCount = 0;
    EXPECT_EQ(Scan(form.reply, &scanned, &scanCount), form.scanned) << form.reply;
    std::vector<SYNC_SMS_ITEM> items;
    std::u16string mark;
    DWORD count = 0;
    ASSERT_EQ(ParseSmsReply(form.reply.data(), form.reply.size(), &items, &mark, &count), S_OK) << form.reply;
    // The count is 3 including the time-only third item. The mark is item one's time, as in the
    // handler tests.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(mark, u"2013-08-22 12:30:45");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].body, u"你好");
    EXPECT_EQ(items[0].direction, std::u16string_view(u"S"));
    EXPECT_EQ(items[1].address, u"+2");
    EXPECT_EQ(items[1].time, 20130822123045);
    // The third item has no type yet reads as "R", and its address is empty because it has none.
    EXPECT_EQ(items[2].direction, std::u16string_view(u"R"));
    EXPECT_TRUE(items[2].address.empty());
  }
}

}  // namespace
