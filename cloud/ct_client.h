// Client of the maker's cloud firmware service. (Placeholder: the shape
// the window owns; the client itself is built on it.)
#pragma once

class CTClient {
public:
    CTClient();
    virtual ~CTClient();
    CTClient(const CTClient&) = delete;
    CTClient& operator=(const CTClient&) = delete;
};
