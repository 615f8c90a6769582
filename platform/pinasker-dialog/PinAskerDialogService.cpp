/*
 * Answers showWindow from the script, with true if no reply is scripted, and turns a control call
 * into the dialog's Done signal.
 */
#include "pinasker-dialog/PinAskerDialogService.h"

namespace Platform {

PinAskerDialogService::PinAskerDialogService(const StandIn::Host &host)
    : AdaptorInterfaces(host.connection, ObjectPath)
    , m_methods(getObject(), ru::talvoros::pinasker::dialog_adaptor::INTERFACE_NAME, host,
                {{"showWindow", StandIn::ReplyType::Boolean}})
{
    registerAdaptor();
}

PinAskerDialogService::~PinAskerDialogService()
{
    unregisterAdaptor();
}

void PinAskerDialogService::showWindow(sdbus::Result<bool> &&result, bool removed)
{
    m_methods.serve(std::move(result), "showWindow", {removed},
                    [](const StandIn::Behaviour &behaviour) { return std::tuple(behaviour.replyOr(true)); });
}

void PinAskerDialogService::emitDone(const bool &restarting)
{
    // Qualified because the control method and the dialog's signal share this name; a plain call
    // would recurse into this method.
    ru::talvoros::pinasker::dialog_adaptor::emitDone(restarting);
}

} // namespace Platform
