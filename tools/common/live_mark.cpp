#include "common/live_mark.h"

#include <cstring>

#include "hwsensors_block.h"

namespace hwtools {
namespace {

std::uint64_t CreationTimeOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Whether the run's process still runs. The mapping that holds the mark may
// outlive it by the moment another host has it open; the process cannot.
// A process that this user may not look at (a producer running elevated)
// is taken to run: its mark is there.
bool Runs(const ProducerRun& run) {
    const hwsupport::unique_handle process(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, run.processId));
    if (!process) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    if (WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) {
        return false;
    }
    // A process ID is reused once its process is gone.
    const std::uint64_t created = CreationTimeOf(process.get());
    return created == 0 || run.run == 0 || created == run.run;
}

}  // namespace

ProducerRun ThisRun() {
    return {GetCurrentProcessId(), CreationTimeOf(GetCurrentProcess())};
}

LiveMark ReadLiveMark() { return ReadLiveMark(FindBlock().where); }

LiveMark ReadLiveMark(BlockNamespace where) {
    LiveMark mark;
    const hwsupport::unique_handle mapping(
        OpenFileMappingA(FILE_MAP_READ, FALSE, NameIn(where, HWSENSORS_LIVE_MARK_NAME).c_str()));
    if (!mapping) {
        return mark;
    }
    const hwsupport::unique_view view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, HWSENSORS_LIVE_MARK_SIZE));
    if (!view) {
        return mark;
    }
    HwsensorsLiveMark m;
    std::memcpy(&m, view.get(), sizeof m);
    if (std::memcmp(m.magic, HWSENSORS_LIVE_MARK_MAGIC, sizeof m.magic) != 0) {
        return mark;  // being filled in, or not a mark at all
    }
    mark.run = {m.processId, m.run};
    mark.present = Runs(mark.run);
    return mark;
}

bool LiveMarkPublisher::Publish(DWORD& error, BlockNamespace where) {
    ProducerObjectSecurity security(where);
    mapping_.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                      HWSENSORS_LIVE_MARK_SIZE, NameIn(where, HWSENSORS_LIVE_MARK_NAME).c_str()));
    error = GetLastError();
    if (!mapping_) {
        return false;
    }
    view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, HWSENSORS_LIVE_MARK_SIZE));
    if (!view_) {
        error = GetLastError();
        mapping_.reset();
        return false;
    }
    const ProducerRun run = ThisRun();
    if (error == ERROR_ALREADY_EXISTS) {
        // Kept by a host that was reading it: fine to fill in again, unless
        // its run still runs.
        HwsensorsLiveMark old;
        std::memcpy(&old, view_.get(), sizeof old);
        if (std::memcmp(old.magic, HWSENSORS_LIVE_MARK_MAGIC, sizeof old.magic) == 0 &&
            ProducerRun{old.processId, old.run} != run && Runs({old.processId, old.run})) {
            Withdraw();
            error = ERROR_ALREADY_EXISTS;
            return false;
        }
    }
    HwsensorsLiveMark m{};
    m.processId = run.processId;
    m.run = run.run;
    auto* bytes = static_cast<unsigned char*>(view_.get());
    // The magic last, after clearing it: a host that reads the mark half
    // written takes it for none, never for another run.
    std::memset(bytes, 0, sizeof m.magic);
    MemoryBarrier();
    std::memcpy(bytes + offsetof(HwsensorsLiveMark, processId), &m.processId,
                sizeof m - offsetof(HwsensorsLiveMark, processId));
    MemoryBarrier();
    std::memcpy(bytes, HWSENSORS_LIVE_MARK_MAGIC, sizeof m.magic);
    error = ERROR_SUCCESS;
    return true;
}

}  // namespace hwtools
