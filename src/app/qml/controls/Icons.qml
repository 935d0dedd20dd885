pragma Singleton
import QtQuick

// Glyphs of the bundled Material Icons font (the font ships filled variants only).
QtObject {
    readonly property string bolt: "\uea0b"
    readonly property string dns: "\ue875"
    readonly property string devices: "\ue1b1"
    readonly property string chevronRight: "\ue5cc"
    readonly property string warning: "\ue002"
    readonly property string cloudDone: "\ue2bf"
    readonly property string cloudOff: "\ue2c1"
    readonly property string cloudDownload: "\ue2c0"
    readonly property string arrowBack: "\ue5c4"
    readonly property string dashboard: "\ue871"
    readonly property string bugReport: "\ue868"
    readonly property string stop: "\ue047"
    readonly property string playArrow: "\ue037"
    readonly property string qrCode: "\uef6b"
    readonly property string checkCircle: "\ue86c"
    readonly property string cancel: "\ue5c9"
    readonly property string download: "\uf090"
    readonly property string refresh: "\ue5d5"
    readonly property string mic: "\ue029"
    readonly property string deleteIcon: "\ue872"
    readonly property string update: "\ue923"
    readonly property string openInBrowser: "\ue89d"
    readonly property string contentCopy: "\ue14d"
    readonly property string web: "\ue051"
    readonly property string circle: "\uef4a"
}
