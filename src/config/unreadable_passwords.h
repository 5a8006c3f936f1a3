#pragma once
// The passwords of one configuration that its load could not read (the key lost or
// another user's, a damaged field), remembered from that load to a later save of the
// same configuration. The save keeps each of them as it is stored unless a new one was
// typed, so opening and saving a configuration never wipes a password nobody here can
// read; a field the user typed into and emptied again is saved empty, as asked.

#include <QString>
#include <optional>

#include "config/config_class.h"

namespace config {

class TUnreadablePasswords {
  public:
    // What the last Load of loaded could not read, for the configuration name; whatever
    // was remembered before, typing included, is forgotten.
    void Remember(const QString& name, const TConfigClass& loaded);
    void Forget();

    // The user typed into the slot's field (even if only to empty it): from now on its
    // text is what a save writes.
    void MarkTyped(TPasswordSlot slot);

    // For a save of the configuration name whose clear passwords cfg holds already:
    // each remembered password whose field was not typed into and is empty in cfg is
    // handed to cfg.KeepStoredPassword. A save of another configuration keeps nothing.
    void KeepIn(TConfigClass& cfg, const QString& name) const;

  private:
    QString FName;
    std::optional<TPasswordField> FStored[kPasswordSlotCount];
    bool FTyped[kPasswordSlotCount] = {};
};

}  // namespace config
