#pragma once

// The loader's machine with a high-level drive on the serial bus, as start-up
// builds it, for the disk operations: disks are built in the scratch folder
// (by D64Image or by cc1541) and attached through the loader.
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "loader/loader_machine_rig.h"
#include "support/disk_builder.h"

namespace loadertest {

using vantrel::test::DiskFile;

class LoaderDiskMachine : public LoaderMachine {
protected:
    void SetUp() override {
        LoaderMachine::SetUp();
        drive.model = DriveModel::Soft;
        bus.attach_device(&drive);
        machine->set_iec_bus(&bus);
    }
    // The machine goes before the bus and the drive it points at.
    void TearDown() override { machine.reset(); }

    std::string disk(const std::string& name, const std::vector<DiskFile>& files, const std::string& title = "test") {
        return vantrel::test::write_disk(dir.file(name), title, files);
    }
    // The same written by cc1541; skips the test when the tool is missing.
    std::string tool_disk(const std::string& name, const std::vector<DiskFile>& files) {
        if (!vantrel::test::cc1541_installed()) return {};
        return vantrel::test::write_cc1541_disk(dir.file(name), "tool disk", files);
    }
    bool attach(const std::string& path) { return loader().attach_disk_image(path.c_str(), false); }

    IecBus bus;
    Drive15xx drive;
};

}  // namespace loadertest
