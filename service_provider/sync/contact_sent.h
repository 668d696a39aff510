// The contacts one synchronisation pass sent, as the pass left them, and the rule by which
// the clean-up after the servlet's reply takes a record for one of them.
//
// The pass reads the contacts in slices, each under its own lock, and posts with no lock
// held, so the user may change a sent contact before the clean-up. A record is known by
// its key (@id, which the pass gives every contact it sends) and by a digest of all it
// holds once the pass has marked it as sent: every column, present or not, with its bytes,
// and the recycle mark. The clean-up takes a record for a sent contact only while both are
// as the pass left them; a contact changed meanwhile (a field, its flags, its mark) keeps
// its marks, and the next pass sends it as it is then.
#pragma once

#include <string>
#include <unordered_map>

#include "common/db/database.h"

// FNV-1a (64-bit) over every column of the current record and its mark.
UINT64 RecordDigest(IDataBaseReadOnly* database);

class CSentContacts {
 public:
  // Whether the current record, whose key is `key`, is listed as it is now: a record met
  // again because records moved between two slices of the walk.
  bool Has(const std::u16string& key, IDataBaseReadOnly* database) const;
  void Add(std::u16string key, UINT64 digest);
  // Whether the current record is a listed contact as the pass left it; such a record
  // leaves the list, so a record met twice is taken once.
  bool TakeUnchanged(IDataBaseReadOnly* database);
  size_t Count() const { return m_contacts.size(); }

 private:
  // Keys are unique as the pass makes them, but a record may carry any key it was given.
  std::unordered_multimap<std::u16string, UINT64> m_contacts;
};
