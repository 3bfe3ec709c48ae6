#include "cloud/ct_client.h"

CTClient::CTClient() = default;
CTClient::~CTClient() = default;
