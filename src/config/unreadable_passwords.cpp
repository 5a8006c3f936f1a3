#include "config/unreadable_passwords.h"

namespace config {

namespace {

constexpr TPasswordSlot kSlots[] = {TPasswordSlot::FTP, TPasswordSlot::SMTP};

int indexOf(TPasswordSlot slot) {
    return static_cast<int>(slot);
}

QString clearPassword(const TConfigClass& cfg, TPasswordSlot slot) {
    return slot == TPasswordSlot::FTP ? cfg.FTPPassword() : cfg.SMTPPassword();
}

}  // namespace

void TUnreadablePasswords::Remember(const QString& name, const TConfigClass& loaded) {
    Forget();
    FName = name;
    for (TPasswordSlot slot : kSlots) FStored[indexOf(slot)] = loaded.UnreadablePassword(slot);
}

void TUnreadablePasswords::Forget() {
    *this = TUnreadablePasswords{};
}

void TUnreadablePasswords::MarkTyped(TPasswordSlot slot) {
    FTyped[indexOf(slot)] = true;
}

void TUnreadablePasswords::KeepIn(TConfigClass& cfg, const QString& name) const {
    if (name != FName) return;
    for (TPasswordSlot slot : kSlots) {
        const int i = indexOf(slot);
        if (FStored[i] && !FTyped[i] && clearPassword(cfg, slot).isEmpty())
            cfg.KeepStoredPassword(slot, *FStored[i]);
    }
}

}  // namespace config
