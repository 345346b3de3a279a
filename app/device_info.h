#pragma once

namespace vantrel::app {

// What kind of device the screen runs on: a desktop is a large-screen (pad)
// device; the phone rules can be chosen for trying them out.
class IDeviceInfo {
public:
    enum class Idiom { pad, phone };
    virtual ~IDeviceInfo() = default;
    virtual Idiom idiom() const = 0;
};

class FixedDeviceInfo final : public IDeviceInfo {
public:
    explicit FixedDeviceInfo(Idiom idiom = Idiom::pad) : idiom_(idiom) {}
    Idiom idiom() const override { return idiom_; }
    void setIdiom(Idiom idiom) { idiom_ = idiom; }

private:
    Idiom idiom_;
};

}  // namespace vantrel::app
