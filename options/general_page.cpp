#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>

#include "base/text_escape.h"
#include "display/c_percent.h"
#include "display/widget_support.h"
#include "options/option_pages.h"

namespace orvik {

OptionsPage::OptionsPage(const Settings& settings, QWidget* parent) : QWidget(parent) {
  for (int i = 0; i < kMaxDataSources; ++i) Copy(i) = settings.sources.at(static_cast<std::size_t>(i));
}

void OptionsPage::keyPressEvent(QKeyEvent* event) {
  if (IsEnterOrEscape(*event)) {
    event->accept();
  } else {
    QWidget::keyPressEvent(event);
  }
}

// The count's arrows: both always work, so that a step down at 1 still switches the source at
// index 1 off; the page holds the count within 1 to 4 itself.
class GeneralPage::Spin final : public QSpinBox {
 public:
  Spin(GeneralPage& page, QWidget* parent) : QSpinBox(parent), page_(page) {
    setRange(1, kMaxCount);
    setAlignment(Qt::AlignCenter);
    lineEdit()->setReadOnly(true);
  }
  void stepBy(int steps) override { page_.Step(steps); }

 protected:
  StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

 private:
  GeneralPage& page_;
};

namespace {

// A caption bar inside the page's frame.
CPercent* SectionBar(const QString& text, QWidget* parent) {
  auto* bar = new CPercent(text, QColor(190, 200, 215), CPercent::PageTitleFace(), parent);
  bar->SetTextSize(10);
  bar->setFixedHeight(22);
  return bar;
}

}  // namespace

GeneralPage::GeneralPage(const Settings& settings, PageServices services, const std::vector<std::string>& ports,
                         const std::vector<std::string>& usbSerialNumbers, QWidget* parent)
    : OptionsPage(settings, parent), services_(services), count_(std::clamp(settings.numberOfDataSources, 1, 4)) {
  PageFrame frame(*this, QStringLiteral("General"));
  QVBoxLayout& body = frame.Body();
  body.addWidget(SectionBar(QStringLiteral("Field Mill Selection"), this));
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(new QLabel(QStringLiteral("Number of Data Sources:"), this));
  spin_ = new Spin(*this, this);
  spin_->setValue(count_);
  countRow->addWidget(spin_);
  limit_ = new QLabel(QStringLiteral("Max. %1").arg(kMaxCount), this);
  countRow->addWidget(limit_);
  countRow->addStretch();
  body.addLayout(countRow);
  selector_ = new QComboBox(this);
  body.addWidget(selector_);
  body.addWidget(SectionBar(QStringLiteral("Field Mill Details"), this));

  auto* details = new QFormLayout;
  name_ = new QLineEdit(this);
  details->addRow(QStringLiteral("Data Source Name:"), name_);
  enabled_ = new QCheckBox(QStringLiteral("Enabled"), this);
  details->addRow(QString(), enabled_);
  point_ = new QComboBox(this);
  for (const ConnectionKind kind : {ConnectionKind::Serial, ConnectionKind::Network, ConnectionKind::UsbInterface}) {
    point_->addItem(FromText(std::string(ConnectionKindText(kind))));
  }
  details->addRow(QStringLiteral("Data Source Point:"), point_);
  comPort_ = new QComboBox(this);
  for (const std::string& port : ports) comPort_->addItem(FromText(port));
  details->addRow(QStringLiteral("Com Port:"), comPort_);
  network_ = new QLineEdit(this);
  details->addRow(QStringLiteral("Network:"), network_);
  port_ = new NumberField(NumberField::Kind::Integer, services_.prompts, this);
  details->addRow(QStringLiteral("Port:"), port_);
  serialNumber_ = new QComboBox(this);
  for (const std::string& number : usbSerialNumbers) serialNumber_->addItem(FromText(number));
  details->addRow(QStringLiteral("Serial Number:"), serialNumber_);
  body.addLayout(details);
  body.addStretch();

  connect(selector_, &QComboBox::activated, this, [this](int index) {
    ReadControls();
    ShowSource(index);
  });
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (LeavesItsFolder(ToText(text))) {
      // The name is part of the data files' names: it must keep them in the logging folder.
      services_.prompts.ShowMessage(
          UserPrompts::BoxKind::Error,
          "A data source name may not hold \"/\" or begin with \"..\": " + EscapedForLog(ToText(text)),
          "Orvik-1 Options");
      name_->setText(FromText(Copy(shown_).dataSourceName));
      return;
    }
    Copy(shown_).dataSourceName = ToText(text);
    selector_->setItemText(shown_, text);
    selector_->setCurrentIndex(shown_);
  });
  connect(enabled_, &QCheckBox::clicked, this, [this](bool on) { Copy(shown_).dataSourceEnabled = on ? 1 : 0; });
  connect(point_, &QComboBox::activated, this, [this](int) {
    Copy(shown_).dataSourcePoint = ToText(point_->currentText());
    SwitchByPoint();
  });
  connect(comPort_, &QComboBox::activated, this,
          [this](int) { Copy(shown_).dataSourceComPort = ToText(comPort_->currentText()); });
  connect(network_, &QLineEdit::textEdited, this,
          [this](const QString& text) { Copy(shown_).dataSourceNetworkAddress = ToText(text); });
  port_->onValue = [this](double value) { Copy(shown_).dataSourceNetworkPort = static_cast<std::int32_t>(value); };
  connect(serialNumber_, &QComboBox::activated, this,
          [this](int) { Copy(shown_).tessel2SerialNumber = ToText(serialNumber_->currentText()); });

  RefillSelector();
  ShowSource(0);
}

QSpinBox& GeneralPage::CountSpin() const { return *spin_; }

std::vector<QString> GeneralPage::Names() const {
  std::vector<QString> names;
  names.reserve(static_cast<std::size_t>(count_));
  for (int i = 0; i < count_; ++i) names.push_back(Name(i));
  return names;
}

void GeneralPage::RefillSelector() {
  selector_->clear();
  for (const QString& name : Names()) selector_->addItem(name);
}

void GeneralPage::ShowSource(int index) {
  shown_ = index;
  selector_->setCurrentIndex(index);
  const DataSourceSettings& source = Copy(index);
  name_->setText(FromText(source.dataSourceName));
  enabled_->setChecked(source.dataSourceEnabled != 0);
  network_->setText(FromText(source.dataSourceNetworkAddress));
  port_->Show(source.dataSourceNetworkPort);
  SelectFirstBeginningWith(*point_, FromText(source.dataSourcePoint));
  SelectFirstBeginningWith(*comPort_, FromText(source.dataSourceComPort));
  SelectFirstBeginningWith(*serialNumber_, FromText(source.tessel2SerialNumber));
  SwitchByPoint();
}

void GeneralPage::SwitchByPoint() {
  const std::optional<ConnectionKind> kind = ConnectionKindFromTextNoCase(ToText(point_->currentText()));
  if (!kind) return;
  comPort_->setEnabled(*kind == ConnectionKind::Serial);
  network_->setEnabled(*kind == ConnectionKind::Network);
  port_->setEnabled(*kind == ConnectionKind::Network);
  serialNumber_->setEnabled(*kind == ConnectionKind::UsbInterface);
}

void GeneralPage::Step(int steps) {
  ReadControls();
  count_ = std::clamp(count_ + (steps > 0 ? 1 : -1), 1, kMaxCount);
  // The source dropped from the list is switched off (at 1, the one at index 1).
  if (steps < 0) Copy(count_).dataSourceEnabled = 0;
  spin_->setValue(count_);
  RefillSelector();
  ShowSource(0);
}

bool GeneralPage::ReadControls() {
  DataSourceSettings& source = Copy(shown_);
  // The port or interface shown for the source's kind is the one kept, also when the stored text
  // named none of the list's entries and the user left the first one shown.
  if (comPort_->isEnabled() && comPort_->currentIndex() >= 0)
    source.dataSourceComPort = ToText(comPort_->currentText());
  // An interface is never taken from the list in place of a configured one that is not attached
  // now: the stored number changes only when the user picks another, or when none was stored yet.
  if (serialNumber_->isEnabled() && serialNumber_->currentIndex() >= 0 && source.tessel2SerialNumber.empty()) {
    source.tessel2SerialNumber = ToText(serialNumber_->currentText());
  }
  source.dataSourceNetworkAddress = ToText(network_->text());
  const std::optional<double> port = port_->Read();
  if (!port) return false;
  source.dataSourceNetworkPort = static_cast<std::int32_t>(*port);
  return true;
}

void GeneralPage::CopyInto(Settings& settings) const {
  settings.numberOfDataSources = count_;
  for (int i = 0; i < kMaxDataSources; ++i) {
    const DataSourceSettings& from = Copy(i);
    DataSourceSettings& to = settings.sources.at(static_cast<std::size_t>(i));
    to.dataSourceName = from.dataSourceName;
    to.dataSourceEnabled = from.dataSourceEnabled;
    to.dataSourcePoint = from.dataSourcePoint;
    to.dataSourceComPort = from.dataSourceComPort;
    to.dataSourceNetworkAddress = from.dataSourceNetworkAddress;
    to.dataSourceNetworkPort = from.dataSourceNetworkPort;
    to.tessel2SerialNumber = from.tessel2SerialNumber;
  }
}

}  // namespace orvik
