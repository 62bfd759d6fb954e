// The folder that pieces are made in, held open from one piece to the
// next with the walk that found it, and what writing into it would change.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "platform/host/host_files.h"
#include "platform/host/host_internal.h"
#include "platform/kernel/block_devices.h"
#include "platform/kernel/kernel_copy.h"

namespace morvaxel::host {

namespace {

// The folder that pieces were made in last, held open with the walk that
// found it, so that a run of pieces in one folder walks it once: every piece
// is then made relative to this descriptor.  The descriptor stays with the
// folder it was opened on: should the folder be renamed meanwhile, pieces
// go on into it where it now lies (a rename never leaves its mount), and a
// link, another folder or a mount that takes its name is never seen, let
// alone entered.  A folder removed meanwhile is walked again from its name.
// Released where the medium may change (before and after a diskette
// prompt), when the run deletes anything, and at the end of the run.
struct HeldFolder {
  std::string base;
  std::string below;
  Folder folder;
};

HeldFolder& held() {
  static HeldFolder h;
  return h;
}

// Closes the held folder's descriptor; the listing of names stays.
void let_go(HeldFolder& h) {
  if (h.folder.fd >= 0) ::close(h.folder.fd);
  h = HeldFolder{};
}

}  // namespace

// The held folder for `base` and `below`, walked now unless it is the one
// held; the holder keeps the descriptor.  The listing of names that found
// the piece's spelling just now stays: it is of the new folder.
int held_folder(const std::string& base, const std::string& below,
                const char* operation, Folder* folder, Failure* why) {
  HeldFolder& h = held();
  if (h.folder.fd < 0 || h.base != base || h.below != below) {
    let_go(h);
    int code = open_found(base, below, operation, &h.folder, why);
    if (code != kOk) return code;
    // How bytes go into the pieces is asked of the folder's file system
    // once, as it is walked.
    h.folder.way = platform::copy_way_for(h.folder.fd);
    h.base = base;
    h.below = below;
    // Every file made in the folder lies on the folder's file system, and
    // so in the file that holds it: that file is found once, here.
    struct stat place {};
    place.st_mode = S_IFDIR;
    place.st_dev = makedev(h.folder.mount.major, h.folder.mount.minor);
    FileIdentity where = identity_of(place);
    h.folder.holder_device = where.holder_device;
    h.folder.holder_inode = where.holder_inode;
    // And in the block devices beneath that file system.
    h.folder.device_count =
        platform::block_devices_beneath(place.st_dev, h.folder.devices);
  }
  *folder = h.folder;
  return kOk;
}

// Whether writing a new file into `folder` would change one of the `keep`
// files: the file system of the folder lies in it (an image mounted through
// a loop device, or a block device, its partition or one beneath it).
bool folder_in_kept(const Folder& folder, const FileIdentity* keep,
                    int keep_count) {
  FileIdentity fresh;
  fresh.exists = true;
  fresh.holder_device = folder.holder_device;
  fresh.holder_inode = folder.holder_inode;
  if (platform::is_kept(fresh, keep, keep_count)) return true;
  for (int k = 0; k < keep_count; ++k) {
    if (!keep[k].exists || keep[k].block_device == 0) continue;
    for (int i = 0; i < folder.device_count; ++i) {
      if (folder.devices[i] == keep[k].block_device) return true;
    }
  }
  return false;
}

void release_folders() {
  let_go(held());
  forget_listing();
}

}  // namespace morvaxel::host
