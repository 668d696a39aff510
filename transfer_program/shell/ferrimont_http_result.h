// The file transfer program reads the account web service's replies with the main
// program's reply document and its loader (ParseHttpReply).
#pragma once

#include "account/http_result.h"

using CFerrimontHttpResult = CVantyxHttpResult;
