#pragma once
// Whole-file replacement that never leaves a half-written file behind: the
// data goes to a temporary file in the same folder, is flushed to disk and
// renamed over the target; the folder is flushed afterwards. The temporary
// file is "<name>.tmp-" and six random characters.
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace kelo::platform {

// Writes `data` as the new contents of `path` with permission bits `mode`.
// On failure the old file is untouched and no temporary file remains.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0600);

// The same with the contents made as they are written: `produce` hands them
// to its argument a piece at a time (which gives false when the write
// failed, errno telling why) and gives false when it could not make them
// all. The file then stays as it was.
using FileChunkWriter = std::function<bool(std::string_view)>;
Result<void> write_file_atomic_from(const std::filesystem::path& path,
                                    const std::function<bool(const FileChunkWriter&)>& produce, unsigned mode = 0600);

// Removes the temporary files of `path` that a process ended mid-write left
// behind. Call it while holding the file's lock (file_lock.h), which every
// writer holds, so that no running write loses its temporary.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace kelo::platform
