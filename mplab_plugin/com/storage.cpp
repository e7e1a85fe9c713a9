// Structured storage on a folder of files.
#include "storage.h"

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
    bool open = false;  // exclusive: one stream object at a time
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
        if (data && (mode & STGM_CREATE) == 0) return STG_E_FILEALREADYEXISTS;
        if (!data) data = streams_[Narrow(name)] = std::make_shared<StreamData>();
        data->bytes.clear();
        data->changed = true;
        *out = new FileStream(data, true);
        return S_OK;
    }

    HRESULT OpenStream(const char16_t* name, void*, uint32_t mode, uint32_t, IStream** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (name == nullptr || *name == 0) return E_INVALIDARG;
        if (!ValidStreamMode(mode) || (mode & STGM_CREATE) != 0) return STG_E_INVALIDFLAG;
        auto data = Find(Narrow(name));
        if (!data) return STG_E_FILENOTFOUND;
        if (data->open) return STG_E_ACCESSDENIED;
        *out = new FileStream(data, (mode & 0x3) != STGM_READ);
        return S_OK;
    }

    HRESULT Commit(uint32_t flags) override {
        if (flags != STGC_DEFAULT && flags != STGC_OVERWRITE) return STG_E_INVALIDFLAG;
        for (auto& [name, data] : streams_) {
            if (!data->changed) continue;
            if (!WriteWhole(folder_ / name, data->bytes)) return STG_E_WRITEFAULT;
            data->changed = false;
        }
        return S_OK;
    }

private:
    ~FileStorage() = default;

    // A stream in memory, else its file read in.
    std::shared_ptr<StreamData> Find(const std::string& name) {
        if (auto it = streams_.find(name); it != streams_.end()) return it->second;
        std::ifstream in(folder_ / name, std::ios::binary);
        if (!in) return nullptr;
        auto data = std::make_shared<StreamData>();
        data->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return streams_[name] = data;
    }

    static bool WriteWhole(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
        const std::filesystem::path temp = path.string() + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            out.flush();
            if (!out) {
                std::remove(temp.c_str());
                return false;
            }
        }
        std::error_code error;
        std::filesystem::rename(temp, path, error);
        if (!error) return true;
        std::filesystem::remove(temp, error);
        return false;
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
