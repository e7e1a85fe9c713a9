// Structured storage on a folder of files.
#include "storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace kivcom {
namespace {

struct StreamData {
    std::vector<uint8_t> bytes;
    bool changed = false;
    bool open = false;     // exclusive: one stream object at a time
    bool removed = false;  // destroyed: its file goes on Commit
};

class FileStream final : public IStream {
public:
    FileStream(std::shared_ptr<StreamData> data, bool writable) : data_(std::move(data)), writable_(writable) {
        data_->open = true;
    }

    HRESULT QueryInterface(const IID& iid, void** out) override {
        return AnswerQuery(static_cast<IStream*>(this), iid, out, {IID_ISequentialStream, IID_IStream});
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            data_->open = false;
            delete this;
        }
        return left;
    }

    HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
        if (buffer == nullptr && bytes != 0) return E_POINTER;
        const size_t size = data_->bytes.size();
        const size_t n = position_ >= size ? 0 : std::min<size_t>(bytes, size - position_);
        if (n != 0) std::memcpy(buffer, data_->bytes.data() + position_, n);
        position_ += n;
        if (read != nullptr) *read = static_cast<ULONG>(n);
        // A short read is S_OK with the count, as on the platform; the
        // reader compares the count.
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override {
        if (written != nullptr) *written = 0;
        if (!writable_) return STG_E_ACCESSDENIED;
        if (buffer == nullptr && bytes != 0) return E_POINTER;
        std::vector<uint8_t>& b = data_->bytes;
        if (b.size() < position_ + bytes) b.resize(position_ + bytes);
        if (bytes != 0) std::memcpy(b.data() + position_, buffer, bytes);
        position_ += bytes;
        data_->changed = true;
        if (written != nullptr) *written = bytes;
        return S_OK;
    }

private:
    ~FileStream() = default;
    std::shared_ptr<StreamData> data_;
    bool writable_;
    size_t position_ = 0;
    ULONG refs_ = 1;
};

bool ValidStreamMode(uint32_t mode) {
    const uint32_t access = mode & 0x3;
    // Streams are opened exclusively, never with transactions of their own.
    return access != 0x3 && (mode & 0x70) == STGM_SHARE_EXCLUSIVE &&
           (mode & ~(0x3u | 0x70u | STGM_CREATE)) == 0;
}

class FileStorage final : public IStorage {
public:
    explicit FileStorage(std::filesystem::path folder) : folder_(std::move(folder)) {}

    HRESULT QueryInterface(const IID& iid, void** out) override {
        return AnswerQuery(static_cast<IStorage*>(this), iid, out, {IID_IStorage});
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT CreateStream(const char16_t* name, uint32_t mode, uint32_t, uint32_t, IStream** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (name == nullptr || *name == 0) return E_INVALIDARG;
        if (!ValidStreamMode(mode) || (mode & 0x3) == STGM_READ) return STG_E_INVALIDFLAG;
        auto data = Find(Narrow(name));
        if (data && data->open) return STG_E_ACCESSDENIED;
        if (data && !data->removed && (mode & STGM_CREATE) == 0) return STG_E_FILEALREADYEXISTS;
        if (!data) data = streams_[Narrow(name)] = std::make_shared<StreamData>();
        data->bytes.clear();
        data->changed = true;
        data->removed = false;
        *out = new FileStream(data, true);
        return S_OK;
    }

    HRESULT OpenStream(const char16_t* name, void*, uint32_t mode, uint32_t, IStream** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (name == nullptr || *name == 0) return E_INVALIDARG;
        if (!ValidStreamMode(mode) || (mode & STGM_CREATE) != 0) return STG_E_INVALIDFLAG;
        auto data = Find(Narrow(name));
        if (!data || data->removed) return STG_E_FILENOTFOUND;
        if (data->open) return STG_E_ACCESSDENIED;
        *out = new FileStream(data, (mode & 0x3) != STGM_READ);
        return S_OK;
    }

    HRESULT DestroyElement(const char16_t* name) override {
        if (name == nullptr || *name == 0) return E_INVALIDARG;
        auto data = Find(Narrow(name));
        if (!data || data->removed) return STG_E_FILENOTFOUND;
        if (data->open) return STG_E_ACCESSDENIED;
        data->bytes.clear();
        data->removed = true;
        data->changed = true;
        return S_OK;
    }

    // Every changed stream reaches its file, or none does: all are written
    // to temporary files first and the old files are kept under a second
    // name; only then are the new ones moved in (or the destroyed ones
    // removed), and a step that fails puts back what was already replaced.
    HRESULT Commit(uint32_t flags) override {
        if (flags != STGC_DEFAULT && flags != STGC_OVERWRITE) return STG_E_INVALIDFLAG;
        struct Pending {
            std::filesystem::path path, temp, kept;
            StreamData* data;
            bool hadFile = false;
            bool wroteTemp = false;
            bool hasKept = false;
            bool done = false;
        };
        std::vector<Pending> pending;
        for (auto& [name, data] : streams_) {
            if (!data->changed) continue;
            const std::filesystem::path path = folder_ / name;
            pending.push_back({path, path.string() + ".tmp", path.string() + ".old", data.get()});
        }
        std::error_code error;
        auto cleanUp = [&] {
            for (const Pending& p : pending) {
                if (p.wroteTemp) std::filesystem::remove(p.temp, error);
                if (p.hasKept) std::filesystem::remove(p.kept, error);
            }
        };
        auto putBack = [&] {
            for (const Pending& p : pending) {
                if (!p.done) continue;
                if (p.hadFile) std::filesystem::rename(p.kept, p.path, error);
                else std::filesystem::remove(p.path, error);
            }
            cleanUp();
            return STG_E_WRITEFAULT;
        };

        for (Pending& p : pending) {
            if (!p.data->removed && !WriteFile(p.temp, p.data->bytes, &p.wroteTemp)) return putBack();
            p.hadFile = std::filesystem::exists(std::filesystem::symlink_status(p.path, error));
            if (!p.hadFile) continue;
            std::filesystem::remove(p.kept, error);
            // A second name for the same file: nothing copied, and the old
            // file stays where it is until the new one replaces it.
            std::filesystem::create_hard_link(p.path, p.kept, error);
            if (error) std::filesystem::copy_file(p.path, p.kept, error);
            if (error) return putBack();
            p.hasKept = true;
        }
        for (Pending& p : pending) {
            if (p.data->removed) {
                if (p.hadFile && !std::filesystem::remove(p.path, error)) return putBack();
            } else {
                std::filesystem::rename(p.temp, p.path, error);
                if (error) return putBack();
            }
            p.done = true;
        }
        cleanUp();
        for (auto it = streams_.begin(); it != streams_.end();) {
            it->second->changed = false;
            if (it->second->removed && !it->second->open) it = streams_.erase(it);
            else ++it;
        }
        return S_OK;
    }

private:
    ~FileStorage() = default;

    // A stream in memory, else its file read in.
    std::shared_ptr<StreamData> Find(const std::string& name) {
        if (auto it = streams_.find(name); it != streams_.end()) return it->second;
        // Only a file is a stream; a folder of the name is not one to read.
        std::error_code error;
        if (!std::filesystem::is_regular_file(folder_ / name, error)) return nullptr;
        std::ifstream in(folder_ / name, std::ios::binary);
        if (!in) return nullptr;
        auto data = std::make_shared<StreamData>();
        try {
            data->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (...) {
            return nullptr;
        }
        return streams_[name] = data;
    }

    // `made`: whether the file was opened, so that one cut short is removed
    // and anything else in its place is left alone. The owner's alone from
    // the start: a tool's settings hold the manufacturer's key when one was
    // given.
    static bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, bool* made) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        *made = fd >= 0;
        if (!*made) return false;
        bool ok = fchmod(fd, 0600) == 0;
        const uint8_t* p = bytes.data();
        size_t left = bytes.size();
        while (ok && left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) {
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
        return ::close(fd) == 0 && ok;
    }

    std::filesystem::path folder_;
    std::map<std::string, std::shared_ptr<StreamData>> streams_;
    ULONG refs_ = 1;
};

}  // namespace

IStorage* OpenFileStorage(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder, error)) return nullptr;
    return new FileStorage(folder);
}

}  // namespace kivcom
