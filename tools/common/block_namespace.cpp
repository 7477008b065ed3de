#include "common/block_namespace.h"

#include <sddl.h>

#include "hwsensors_block.h"
#include "win/handles.h"

namespace hwtools {

std::string NameIn(BlockNamespace where, const char* plainName) {
    return where == BlockNamespace::Global ? std::string(HWSENSORS_GLOBAL_PREFIX) + plainName : std::string(plainName);
}

namespace {

DWORD OpenError(const std::string& name) {
    const hwsupport::unique_handle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()));
    return mapping ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

BlockLook FindBlock() {
    BlockLook look;
    look.sessionError = OpenError(HWSENSORS_BLOCK_NAME);
    look.error = look.sessionError;
    if (look.sessionError != ERROR_SUCCESS && look.sessionError != ERROR_ACCESS_DENIED) {
        look.where = BlockNamespace::Global;
        look.error = OpenError(HWSENSORS_GLOBAL_BLOCK_NAME);
    }
    return look;
}

ProducerObjectSecurity::ProducerObjectSecurity(BlockNamespace where) {
    // SYSTEM and administrators may do anything, everyone may read: the
    // readings are no secret, and a producer that another user could
    // write to would no longer be the one that publishes them. Should the
    // descriptor not be made, the default security stands.
    if (where == BlockNamespace::Global &&
        ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;WD)", SDDL_REVISION_1,
                                                             &descriptor_, nullptr)) {
        attributes_ = {sizeof attributes_, descriptor_, FALSE};
    }
}

ProducerObjectSecurity::~ProducerObjectSecurity() {
    if (descriptor_ != nullptr) {
        LocalFree(descriptor_);
    }
}

std::string BlockText(BlockNamespace where) {
    return where == BlockNamespace::Global ? NameIn(where, HWSENSORS_BLOCK_NAME) + " (for every session)"
                                           : std::string(HWSENSORS_BLOCK_NAME) + " (this session's)";
}

std::string BlockPhrase(BlockNamespace where) {
    return where == BlockNamespace::Global ? "the block for every session (" + NameIn(where, HWSENSORS_BLOCK_NAME) + ")"
                                           : std::string("this session's block");
}

}  // namespace hwtools
