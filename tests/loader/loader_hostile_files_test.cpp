// Files no loader should read: a named pipe (opening it would wait for a
// writer forever) and a 2 GB sparse file, under the name of every media
// kind. Each is refused at once with one line that names the file and says
// why, and the machine keeps what it had.
#include <gtest/gtest.h>

#include <string>

#include "core/loader/archive_helper.h"
#include "loader/loader_machine_rig.h"
#include "support/hostile_files.h"

using loadertest::LoaderMachine;
using namespace vantrel::test;

namespace {

class HostileFiles : public LoaderMachine {};

struct Kind {
    const char* name;
    const char* huge_reason;  // for 2 GB of zeros
};

const Kind kKinds[] = {
    {"disk.d64", "2147483648 bytes is no D64 size (174848, 175531, 196608 or 197376)"},
    {"disk.d71", "2147483648 bytes is no D71 size (349696 or 351062)"},
    {"disk.d81", "2147483648 bytes is no D81 size (819200 or 822400)"},
    {"disk.d2m", "2147483648 bytes is no D2M size (1658880)"},
    {"disk.d4m", "2147483648 bytes is no D4M size (3317760)"},
    {"disk.x64", "Invalid X64 header magic"},
    {"disk.g64", "Invalid G64/G71/G41 signature"},
    {"disk.g71", "Invalid G64/G71/G41 signature"},
    {"disk.g41", "Invalid G64/G71/G41 signature"},
    {"game.prg", "2147483648 bytes is larger than any program file (at most 65538 bytes)"},
    {"game.p00", "2147483648 bytes is larger than any P00 program file (at most 65564 bytes)"},
    {"game.bas", "2147483648 bytes is larger than any BASIC text file (at most 1048576 bytes)"},
    {"game.bin", "2147483648 bytes is no BIN size (8192)"},
    {"game.t64", "2147483648 bytes is larger than any T64 tape archive (at most 16785472 bytes)"},
    {"game.tap", "2147483648 bytes is larger than any tape image (at most 33554432 bytes)"},
    {"game.crt", "2147483648 bytes is larger than any cartridge image (at most 33554432 bytes)"},
    {"game.tcrt", "2147483648 bytes is larger than any tapecart image (at most 16777431 bytes)"},
    {"tune.sid", "2147483648 bytes is larger than any SID tune (at most 131073 bytes)"},
    {"state.csf", "2147483648 bytes is larger than any saved state (at most 268435456 bytes)"},
    {"state.vsf", "2147483648 bytes is larger than any saved state (at most 268435456 bytes)"},
};

}  // namespace

TEST_F(HostileFiles, PipesAndOutsizedFilesAreRefusedInOneLine) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const std::string pipe = dir.file(std::string("pipe-") + kind.name);
        make_fifo(pipe);
        EXPECT_FALSE(load(pipe));
        EXPECT_EQ(loader().last_error, std::string("pipe-") + kind.name + ": not a regular file (a pipe, device or socket)");
        EXPECT_EQ(Loader::media_refusal(pipe), loader().last_error);

        const std::string huge = dir.file(std::string("huge-") + kind.name);
        make_sparse(huge, kTwoGigabytes);
        EXPECT_FALSE(load(huge));
        EXPECT_EQ(loader().last_error, std::string("huge-") + kind.name + ": " + kind.huge_reason);
    }
}

// Archives have no largest size: a pipe is refused unopened, and 2 GB of
// zeros is found to hold nothing without being read whole.
TEST_F(HostileFiles, ArchivesAreNeverOpenedAsPipesAndHoldNothingWhenZero) {
    for (const char* name : {"set.zip", "set.7z", "set.rar", "set.tar", "set.tar.gz", "set.tgz", "set.rp9"}) {
        SCOPED_TRACE(name);
        const std::string pipe = dir.file(std::string("pipe-") + name);
        make_fifo(pipe);
        EXPECT_FALSE(load(pipe));
        EXPECT_EQ(loader().last_error, std::string("pipe-") + name + ": not a regular file (a pipe, device or socket)");
        if (ArchiveHelper::detect_format(pipe) != kArchiveNone) {
            EXPECT_FALSE(load(pipe + "/game.prg"));
            EXPECT_EQ(loader().last_error, std::string("pipe-") + name + ": not a regular file (a pipe, device or socket)");
        }

        const std::string huge = dir.file(std::string("huge-") + name);
        make_sparse(huge, kTwoGigabytes);
        EXPECT_FALSE(load(huge));
        EXPECT_EQ(loader().last_error.find('\n'), std::string::npos) << loader().last_error;
    }
}
