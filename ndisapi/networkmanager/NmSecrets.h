// The secrets of one attempt, from the host's profile: the password and the
// SIM PIN. Wiped (explicitly zeroed, never optimised away)
// when replaced, cleared or destroyed, so that no copy outlives the attempt.
#pragma once

#include <string>
#include <string_view>

namespace ndisnm {

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : text_(text) {}
    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText& operator=(const SecretText& other) {
        if (this != &other) {
            Wipe();
            text_ = other.text_;
        }
        return *this;
    }
    ~SecretText() { Wipe(); }

    const std::string& Text() const { return text_; }
    bool Empty() const { return text_.empty(); }
    // Zeroes every byte the text holds, then empties it (the buffer stays).
    void Wipe();

private:
    std::string text_;
};

struct Secrets {
    SecretText password;  // gsm.password
    SecretText pin;       // gsm.pin

    void Wipe() {
        password.Wipe();
        pin.Wipe();
    }
};

// Zeroes `size` bytes at `data` in a way the compiler keeps.
void WipeBytes(void* data, size_t size);

}  // namespace ndisnm
