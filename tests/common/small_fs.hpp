// A tiny file system for tests of full-disk behaviour: a size-limited tmpfs mounted on a
// fresh directory (needs the right to mount; tests skip when it cannot be had).
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kx::test {

class SmallFs {
public:
    /// Mounts a tmpfs of kib KiB; ok() tells whether it worked.
    explicit SmallFs(int kib) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kxsmallfs-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        path_ = tmpl;
        const std::string opts = "size=" + std::to_string(kib) + "k,mode=0700";
        mounted_ = ::mount("kxsmallfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) == 0;
    }
    ~SmallFs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    SmallFs(const SmallFs&) = delete;
    SmallFs& operator=(const SmallFs&) = delete;
    bool ok() const { return mounted_; }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace kx::test
