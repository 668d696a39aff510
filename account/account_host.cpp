/*
 * Provides the login rules' shared default and loads a host's numbered texts from its string
 * table.
 */
#include "account/account_host.h"

#include "platform/res/string_table.h"

const LoginRules& IAccountHost::GetLoginRules() const {
  static const LoginRules rules;
  return rules;
}

std::u16string AccountString(IAccountHost& host, UINT id) { return platform::LoadResourceString(host.StringTable(), id); }
