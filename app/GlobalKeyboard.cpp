/*
 * Builds the X11 input and the keyboard layout, then has the Qt event loop drive the input
 * whenever its connection turns readable.
 */
#include "app/GlobalKeyboard.h"

#include "platform/input/X11GlobalInput.h"
#include "platform/input/XkbKeyLayout.h"

namespace tandrel {

GlobalKeyboard::GlobalKeyboard(const std::string& display)
    : input_(std::make_shared<X11GlobalInput>(X11GlobalInput::Options {display, X11GlobalInput::EventSource::external}))
    , layout_(XkbKeyLayout::current())
{
    if (const int fd = input_->connectionFd(); fd >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        // The lambda holds raw pointers: members are destroyed in reverse order, so the notifier,
        // and this connection with it, goes before `input_`.
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [input = input_.get(), notifier = notifier_.get()] {
                             input->processEvents();
                             // A lost connection's socket stays readable for ever.
                             if (!input->isConnected())
                                 notifier->setEnabled(false);
                         });
    }
}

GlobalKeyboard::~GlobalKeyboard() = default;

} // namespace tandrel
