/*
 * Tests CBPlusTreeNode on its own, with node storage kept in memory by MemoryNodes and the g_nodes
 * map instead of a stream. Create takes a read/write callback, a node id, a byte size, a key type
 * and a value size, and checks the geometry they give. Inserts, removes and lookups work on the
 * node's entries in memory. Flush writes the node's bytes through the callback. A second node with
 * the same id sees those bytes only after its Reload.
 */
#include "storage/engine/tree/bplus_tree_node.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/temp_root.h"

using namespace engine_test;

namespace {

// Node storage in memory, by node id.
std::map<DWORD, Bytes> g_nodes;

// A write stores exactly size bytes under the id. A read fails unless the stored length equals the
// requested size. An id never written gets an empty entry from operator[], so reading it fails for
// any nonzero size.
HRESULT MemoryNodes(void*, DWORD id, BYTE* buffer, DWORD size, BOOL write) {
  Bytes& node = g_nodes[id];
  if (write) {
    node.assign(buffer, buffer + size);
    return S_OK;
  }
  if (node.size() != size) return E_FAIL;
  std::copy(node.begin(), node.end(), buffer);
  return S_OK;
}

// Uses EXPECT rather than ASSERT because the helper returns a value; on failure the returned
// pointer is empty.
ComPtr<CBPlusTreeNode> NewNode(DWORD id, DWORD size) {
  ComPtr<CBPlusTreeNode> node;
  EXPECT_EQ(CBPlusTreeNode::Create(&MemoryNodes, nullptr, id, size, KEY_TYPE_UINT, 4, node.Put()), S_OK);
  return node;
}

// Takes ownership of the returned key and releases it, reading its data as one DWORD.
DWORD KeyValue(IKey* key) {
  DWORD v = *static_cast<DWORD*>(key->GetData());
  key->Release();
  return v;
}

class TreeNodeTest : public ::testing::Test {
 protected:
  // g_nodes is global, so it is cleared here; otherwise bytes stored under an id by an earlier
  // test would be read back.
  void SetUp() override { g_nodes.clear(); }
  testing_support::TempRoot root;
};

TEST_F(TreeNodeTest, CreationChecksItsGeometry) {
  struct Case {
    const char* name;
    DWORD size, keyType, valueSize;
    HRESULT result;
  } cases[] = {
      {"smallest node of two entries", 20, KEY_TYPE_UINT, 4, S_OK},
      {"room for one entry", 19, KEY_TYPE_UINT, 4, E_FAIL},
      {"under 5 bytes", 4, KEY_TYPE_UINT, 4, E_INVALIDARG},
      {"value size 8", 4096, KEY_TYPE_UINT, 8, E_INVALIDARG},
      {"text keys", 4096, KEY_TYPE_STRING, 4, E_FAIL},
      {"64-bit keys", 4096, KEY_TYPE_UINT64, 4, S_OK},
  };
  // Size 20 is a 4-byte count plus two 8-byte entries, the smallest node accepted; 19 leaves room
  // for only one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<CBPlusTreeNode> node;
    EXPECT_EQ(CBPlusTreeNode::Create(&MemoryNodes, nullptr, 1, c.size, c.keyType, c.valueSize, node.Put()), c.result);
    EXPECT_EQ(bool(node), SUCCEEDED(c.result));
  }
  ComPtr<CBPlusTreeNode> node;
  EXPECT_EQ(CBPlusTreeNode::Create(nullptr, nullptr, 1, 4096, KEY_TYPE_UINT, 4, node.Put()), E_INVALIDARG);
}

TEST_F(TreeNodeTest, KeepsEntriesInOrderAndAnswersItsKeyStoreOperations) {
  auto node = NewNode(7, 4096);
  // (4096 - 4) / 8 = 511 entries of a 4-byte key and a 4-byte value.
  EXPECT_EQ(node->GetKeySize(), 511);  // capacity
  // Keys are inserted out of order and each value is key + 1, so the lookups below expect 21, 11
  // and 31.
  for (DWORD k : {30u, 10u, 20u}) {
    CUINTKey key(k);
    DWORD value = k + 1;
    EXPECT_EQ(node->Insert(&key, &value, 4), 1);
  }
  CUINTKey twenty(20), fifteen(15), five(5), forty(40);
  DWORD value = 0;
  EXPECT_EQ(node->Insert(&twenty, &value, 4), 0) << "present";
  EXPECT_EQ(KeyValue(node->GetFirstKey()), 10u);
  EXPECT_EQ(KeyValue(node->GetLastKey()), 30u);
  EXPECT_EQ(KeyValue(node->GetPrevKey(&twenty)), 10u);
  EXPECT_EQ(KeyValue(node->GetNextKey(&twenty)), 30u);
  EXPECT_EQ(node->GetNextKey(&forty), nullptr);

  // In descent mode a lookup gives the entry with the greatest key at or below the searched one,
  // or the first entry when the key is below them all, as an internal node routes a search.
  struct Case {
    IKey* key;
    DWORD mode;
    LONG found;
    DWORD value;
  } lookups[] = {
      {&twenty, NODE_SEARCH_EXACT, 1, 21},     {&fifteen, NODE_SEARCH_EXACT, 0, 0},
      {&fifteen, NODE_SEARCH_DESCENT, 1, 11},  // the greatest entry below
      {&five, NODE_SEARCH_DESCENT, 1, 11},     // below every entry: the first
      {&forty, NODE_SEARCH_DESCENT, 1, 31},
  };
  for (const Case& c : lookups) {
    DWORD v = 0, size = 4;
    EXPECT_EQ(node->LookUp(c.key, c.mode, &v, &size, nullptr), c.found);
    if (c.found) {
      EXPECT_EQ(v, c.value);
    }
  }

  // Written on Flush, read back on Reload.
  ASSERT_EQ(node->Flush(), S_OK);
  Bytes& stored = g_nodes[7];
  ASSERT_EQ(stored.size(), 4096u);
  // The stored layout is the count, then key and value pairs in key order: 3, then 10 and 11 for
  // the first entry.
  EXPECT_EQ(Le32(stored, 0), 3u);
  EXPECT_EQ(Le32(stored, 4), 10u);
  EXPECT_EQ(Le32(stored, 8), 11u);
  auto again = NewNode(7, 4096);
  ASSERT_EQ(again->Reload(), S_OK);
  EXPECT_EQ(again->GetCount(), 3u);
  EXPECT_EQ(again->Remove(&twenty), 1);
  EXPECT_EQ(again->Remove(&twenty), 0);
  std::vector<DWORD> keys;
  again->EnumKeys(
      [](void* context, IKey* key, void*, DWORD) -> LONG {
        static_cast<std::vector<DWORD>*>(context)->push_back(*static_cast<DWORD*>(key->GetData()));
        return 1;
      },
      &keys);
  EXPECT_EQ(keys, (std::vector<DWORD>{10, 30}));
  EXPECT_EQ(again->RemoveAll(), S_OK);
  EXPECT_EQ(again->GetCount(), 0u);

  // A stored count above the capacity is refused.
  PutLe32(stored.data(), 512);
  EXPECT_EQ(again->Reload(), E_FAIL);
}

}  // namespace
