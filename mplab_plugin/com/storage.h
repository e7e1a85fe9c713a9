// Structured storage on files: a storage is a folder, each stream a file in
// it, its owner's alone (mode 0600: a tool's settings may hold a key).
// Streams are held in memory while the storage is open and reach their
// files only on Commit, all of them or none: streams that belong together
// (a length and its data) never disagree on disk.
#pragma once
#include <memory>
#include <string>

#include "com_base.h"

namespace kivcom {

// Access flags the plug-in uses (0x12 open, 0x1012 create).
constexpr uint32_t STGM_READ = 0x0;
constexpr uint32_t STGM_WRITE = 0x1;
constexpr uint32_t STGM_READWRITE = 0x2;
constexpr uint32_t STGM_SHARE_EXCLUSIVE = 0x10;
constexpr uint32_t STGM_CREATE = 0x1000;
constexpr uint32_t STGC_DEFAULT = 0;
constexpr uint32_t STGC_OVERWRITE = 1;

constexpr IID IID_ISequentialStream = MakeGuid("0C733A30-2A1C-11CE-ADE5-00AA0044773A");
constexpr IID IID_IStream = MakeGuid("0000000C-0000-0000-C000-000000000046");
constexpr IID IID_IStorage = MakeGuid("0000000B-0000-0000-C000-000000000046");

class IStream : public IUnknown {
public:
    virtual HRESULT Read(void* buffer, ULONG bytes, ULONG* read) = 0;              // 3
    virtual HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) = 0;   // 4
protected:
    ~IStream() = default;
};

class IStorage : public IUnknown {
public:
    virtual HRESULT CreateStream(const char16_t* name, uint32_t mode, uint32_t reserved1, uint32_t reserved2,
                                 IStream** out) = 0;                                                      // 3
    virtual HRESULT OpenStream(const char16_t* name, void* reserved1, uint32_t mode, uint32_t reserved2,
                               IStream** out) = 0;                                                        // 4
    virtual HRESULT Commit(uint32_t flags) = 0;                                                           // 5
    // Removes a stream (its file goes on Commit); refused while it is open.
    virtual HRESULT DestroyElement(const char16_t* name) = 0;                                             // 6
protected:
    ~IStorage() = default;
};

// A storage on `folder` (made when missing), with one reference held by
// the caller; null when the folder cannot be made.
IStorage* OpenFileStorage(const std::string& folder);

}  // namespace kivcom
