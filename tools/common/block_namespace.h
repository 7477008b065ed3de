// Which namespace the producer's block is in: this session's, under its
// plain name, or the one for every session, under Global\ (a producer that
// runs as a service or elevated). The module decides by the same rule when
// it loads; the tools, which reach it only through its exports, look at the
// names themselves to tell people which block it took, and to read the live
// mark of that block's producer.
#pragma once

#include <windows.h>

#include <string>

namespace hwtools {

enum class BlockNamespace { Session, Global };

// `plainName` as it is named in that namespace.
std::string NameIn(BlockNamespace where, const char* plainName);

// What holds the block's names now, by the module's rule: this session's
// block whenever its name opens or is denied (a block there that may not be
// read is still its producer's), else the one under Global\.
struct BlockLook {
    BlockNamespace where = BlockNamespace::Session;  // the namespace decided on
    DWORD error = ERROR_SUCCESS;                     // of its open: 0 when the block opened
    DWORD sessionError = ERROR_SUCCESS;              // of the open of the plain name
};
BlockLook FindBlock();

// How a producer's objects are made in that namespace: in a session, with
// the creator's default security; under Global\, readable by every user's
// hosts. An object that a service or an elevated program makes is by default
// open to SYSTEM and administrators alone, and a host in a user's session
// could not read it. Null attributes for the session's.
class ProducerObjectSecurity {
public:
    explicit ProducerObjectSecurity(BlockNamespace where);
    ~ProducerObjectSecurity();
    ProducerObjectSecurity(const ProducerObjectSecurity&) = delete;
    ProducerObjectSecurity& operator=(const ProducerObjectSecurity&) = delete;
    SECURITY_ATTRIBUTES* Attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// For people, as a label: "KTSharedMemory_VRK (this session's)" or
// "Global\KTSharedMemory_VRK (for every session)"; and in a sentence:
// "this session's block" or "the block for every session
// (Global\KTSharedMemory_VRK)".
std::string BlockText(BlockNamespace where);
std::string BlockPhrase(BlockNamespace where);

}  // namespace hwtools
