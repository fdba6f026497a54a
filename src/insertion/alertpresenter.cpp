#include "insertion/alertpresenter.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <utility>

namespace voxendo {

void MessageBoxAlertPresenter::present(const Alert &alert, std::function<void(int button)> done)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Voxendo"), alert.messageText);
    box->setInformativeText(alert.informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);

    QList<QAbstractButton *> buttons;
    for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
        const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        buttons.append(box->addButton(alert.buttons.at(i), role));
    }
    if (!buttons.isEmpty()) {
        box->setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
        box->setEscapeButton(buttons.last());
    }

    // The choice is reported while the box still has the focus (before it closes), so that the
    // caller can still use what only the focused application may, such as the Wayland clipboard.
    auto answer = std::make_shared<std::function<void(int)>>(std::move(done));
    QObject::connect(box, &QMessageBox::buttonClicked, box, [buttons, answer](QAbstractButton *button) {
        if (auto done = std::exchange(*answer, nullptr))
            done(int(buttons.indexOf(button)));
    });
    QObject::connect(box, &QMessageBox::finished, box, [answer] {
        if (auto done = std::exchange(*answer, nullptr))
            done(-1);
    });
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace voxendo
