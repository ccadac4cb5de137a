// Pakmor::IntroductionPage: the wizard's welcome page (id 0x1000, object name
// "IntroductionPage"). Its title and message come from config.xml or the built-in texts, with
// %1 filled with the product name. The shell's introduction page derives from it and hands
// its own widgets in with setWidget(), below the message.
#ifndef KW_INSTALLER_WIZARD_INTRODUCTIONPAGE_H
#define KW_INSTALLER_WIZARD_INTRODUCTIONPAGE_H

#include "installer/wizard/packagemanagerpage.h"

#include <memory>

namespace Pakmor {

class IntroductionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(IntroductionPage)

public:
    explicit IntroductionPage(PackageManagerCore *core);
    ~IntroductionPage() override;

    // The message label's text, as it is given.
    void setText(const QString &text);
    // The page owns widget from now on; the widget set before is deleted. Null only removes
    // the earlier one.
    void setWidget(QWidget *widget);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Pakmor

#endif // KW_INSTALLER_WIZARD_INTRODUCTIONPAGE_H
