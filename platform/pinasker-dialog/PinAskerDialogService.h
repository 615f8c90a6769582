#pragma once

#include "standin/Host.h"
#include "standin/ScriptedMethods.h"

#include <ru.talvoros.pinasker.dialog_adaptor.h>
#include <ru.zyl.Talvor.StandIn.PinAskerDialogControl_adaptor.h>
#include <sdbus-c++/sdbus-c++.h>

namespace Platform {

/// The SIM PIN agent's reboot dialog: records what it is asked to show, answers that it is shown
/// unless scripted otherwise, and reports the user's choice when a test says so.
class PinAskerDialogService final
    : public sdbus::AdaptorInterfaces<ru::talvoros::pinasker::dialog_adaptor,
                                      ru::zyl::Talvor::StandIn::PinAskerDialogControl_adaptor> {
public:
    static constexpr const char *BusName = "ru.talvoros.pinasker.dialog";
    static constexpr const char *ObjectPath = "/";

    explicit PinAskerDialogService(const StandIn::Host &host);
    ~PinAskerDialogService();

private:
    void showWindow(sdbus::Result<bool> &&result, bool removed) override;
    void emitDone(const bool &restarting) override;

    StandIn::ScriptedMethods m_methods;
};

} // namespace Platform
