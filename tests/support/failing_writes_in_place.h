#pragma once

namespace vantrel::test {

// A worn disk for the life of the object, in the test's own process: every
// write in place (pwrite, through which a hard-linked file is overwritten)
// fails with an I/O error, so a write-back copied into such a file is cut
// short and keeps its whole new file beside it. Other writes go on as ever.
// (tests/preload/failing_pwrite.cpp does the same for a process a test
// starts.)
class FailingWritesInPlace {
public:
    FailingWritesInPlace();
    ~FailingWritesInPlace();
    FailingWritesInPlace(const FailingWritesInPlace&) = delete;
    FailingWritesInPlace& operator=(const FailingWritesInPlace&) = delete;
};

}  // namespace vantrel::test
