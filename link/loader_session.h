// The boot-loader write's session: the image handed over for writing and
// its request, whether a write runs and how the last one ended, what the
// controller's boot loader said of itself (its scheme, geometry and
// timing), and the steps and the sequence that change all this. The
// multiplexer owns one and forwards its boot-loader operations to it; the
// session reaches the controller through the multiplexer's transactions
// and identity.
//
// Threads: the request comes from the window's thread (or any other), the
// write and its steps run on the poll thread. `imageLock` keeps a request
// from replacing the image while a write reads it; the loader's geometry is
// the poll thread's alone.
#pragma once

#include <atomic>
#include <cstdint>

#include "link/device_identity.h"
#include "link/firmware_timing.h"
#include "link/silence_guard.h"
#include "support/cm_buffer.h"
#include "support/cm_mutex.h"

class CDeviceBase;

// How a firmware write ended. NotifyWriteEnd carries 1 only for Written;
// the other ends let the window say what happened to the controller.
enum class FirmwareWriteEnd : uint8_t {
    Written,            // the whole image, and the same controller runs its application again
    NothingToWrite,     // no image, or a loader protocol other than 1: the controller was not touched
    NotEntered,         // the controller did not enter its boot loader
    Refused,            // given up before anything was erased (the loader's geometry, the image's size, no answer)
    Failed,             // a step failed once the erase had begun: the application is partly written
    StillInBootLoader,  // the image is complete, but the controller stays in its boot loader
    NotIdentified,      // the image is complete, but the controller does not identify itself again
    OtherController,    // another controller answers once the application runs
    Replaced,           // another controller answered during the transfer: it stopped there, nothing more was sent
    Stopped,            // the tool is shutting down
};

struct FirmwareWriteReport {
    uint64_t serial = 0;  // counts the writes run; 0: none yet
    FirmwareWriteEnd end = FirmwareWriteEnd::NothingToWrite;
    bool entered = false;    // this write put the controller into its boot loader
    bool erased = false;     // the erase was asked for (the application may be gone)
    bool leftAgain = false;  // Refused: the controller runs its untouched application again
};

// What the boot loader told of itself: its timing (register 1, simple
// scheme) and its scheme and page geometry (register 5).
struct LoaderGeometry {
    uint8_t eraseWait = 0;        // simple: erase time in 10 ms units; 255: wait, then probe
    uint8_t blockWriteDelay = 0;  // simple: pause after each block, ms
    uint32_t pagedLoader = 0;     // 1: the paged scheme
    uint8_t blocksPerPage = 0;    // paged: blocks a page carries
    uint8_t pageBlockSize = 0;    // paged: bytes of image data in one block
};

class CDeviceLoaderSession {
public:
    explicit CDeviceLoaderSession(CDeviceBase& device) : device_(device) {}
    CDeviceLoaderSession(const CDeviceLoaderSession&) = delete;
    CDeviceLoaderSession& operator=(const CDeviceLoaderSession&) = delete;

    // The write's pauses; set before the first write is requested.
    void SetTiming(const FirmwareTiming& timing) { firmwareTiming = timing; }
    const FirmwareTiming& Timing() const { return firmwareTiming; }

    // Takes a copy of the image for the poll thread to write. 0 (and
    // nothing changes) while no link or no device is up, for no bytes, and
    // while a write runs.
    int RequestFirmwareWrite(uint32_t length, const uint8_t* data);
    // An image waits for the poll thread.
    bool WriteRequested() const { return writeRequested != 0; }
    // A request not yet taken by a write is dropped (presence changed).
    void DropRequest() { writeRequested = 0; }

    // The bracket of one write: BeginWrite takes the request (one made from
    // then on is a new one), marks the write running and gives the write's
    // serial number; EndWrite records how it ended and lets requests in
    // again. ProgramFirmware calls both.
    uint64_t BeginWrite();
    void EndWrite(const FirmwareWriteReport& report);
    // True between BeginWrite and EndWrite.
    bool WriteRunning() const { return writeRunning.load(); }
    // How the last write ended; read by the listeners of NotifyWriteEnd.
    FirmwareWriteReport LastWriteReport() const;
    // Bytes of the image handed over last (0: none).
    uint32_t ImageLength() const;
    // What the loader said of itself, as the last steps read it. Poll
    // thread only.
    const LoaderGeometry& Geometry() const { return geometry; }

    // The write sequence and its steps; poll thread. The results are those
    // of the multiplexer's operations of the same names.
    int ProgramFirmware();
    int EnterBootLoader();
    int LeaveBootLoader();
    int ReadLoaderTiming();
    int ReadLoaderInfo();
    int EraseApplication();
    int SetBlockNumber(uint16_t block);
    int WriteBlock(uint8_t reg, const uint8_t* block32, uint32_t delayAfterMs);

    // Gives the image back; at the multiplexer's destruction, once the poll
    // thread has ended.
    void FreeImage() { image.Free(); }

private:
    friend class FirmwareWrite;
    // Where the leave commands left the controller.
    enum class Left : uint8_t {
        Application,  // its identity shows no boot-loader mark
        BootLoader,   // it still answers with the mark
        Silent,       // it answered no identity after the last command
    };
    // The leave commands alone (no online report).
    Left SendLeaveCommands();
    // The transfers: Written when the whole image went out; Failed, Replaced
    // or Stopped otherwise. `bound` is the controller written into.
    FirmwareWriteEnd TransferSimple(const DeviceIdentity& bound);
    FirmwareWriteEnd TransferPaged(const DeviceIdentity& bound);
    // How a transfer ended: Written, or Failed, Replaced or Stopped.
    FirmwareWriteEnd TransferEnd(bool sent, const SilenceGuard& guard) const;
    // Whether the loader can take the image at all, asked before anything
    // is erased.
    bool LoaderTakes() const;

    CDeviceBase& device_;
    // During the transfer: the steps of a block go out only to the
    // controller written into (link/silence_guard.h). Poll thread.
    SilenceGuard* guard_ = nullptr;
    FirmwareTiming firmwareTiming;
    LoaderGeometry geometry;  // poll thread
    // The image and its request; `image` is consumed from its read position
    // by the write.
    CMBuffer image;
    std::atomic<uint32_t> writeRequested{0};
    std::atomic<bool> writeRunning{false};
    FirmwareWriteReport lastWrite;  // under imageLock
    // Guards `image`, the request and `lastWrite` against a write in
    // progress.
    mutable CMMutex imageLock;
};
