"""The Processing provider "windowresiduals" and its setting for another library to load."""
from qgis.core import QgsProcessingProvider
from qgis.PyQt.QtGui import QIcon

from .algorithm import ResidualsAlgorithm
from .settings import FOLDER, LIBRARY_SETTING, check_library


class WindowResidualsProvider(QgsProcessingProvider):
    def load(self):
        from processing.core.ProcessingConfig import ProcessingConfig, Setting
        ProcessingConfig.settingIcons[self.name()] = self.icon()
        ProcessingConfig.addSetting(Setting(
            self.name(), LIBRARY_SETTING,
            self.tr("window-residuals library (empty: the plugin's own for this system)"),
            "", valuetype=Setting.FILE, validator=check_library))
        ProcessingConfig.readSettings()
        self.refreshAlgorithms()
        return True

    def unload(self):
        from processing.core.ProcessingConfig import ProcessingConfig
        ProcessingConfig.removeSetting(LIBRARY_SETTING)

    def loadAlgorithms(self):  # noqa: N802
        self.addAlgorithm(ResidualsAlgorithm())

    def id(self):
        return "windowresiduals"

    def name(self):
        return "Window residuals"

    def icon(self):
        return QIcon(str(FOLDER / "icon.png"))

    def svgIconPath(self):  # noqa: N802
        return ""
