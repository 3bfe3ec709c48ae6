// Identifiers of the dialog templates, controls, strings and icon.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC -1
#endif
#define IDR_MAINFRAME 128
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_TARVEL_DIALOG 102
#define IDP_SOCKETS_INIT_FAILED 103
#define IDM_ABOUTBOX 0x0010

#define IDC_LAMP_ADAPTER 1000
#define IDC_LAMP_DEVICE 1001
#define IDC_LAMP_NETWORK 1002
#define IDC_PROGRESS 1003
#define IDC_ADAPTER_LABEL 1004
#define IDC_FIRMWARE_LIST 1005
#define IDC_DEVICE_LABEL 1006
#define IDC_MODEL 1007
#define IDC_VERSION 1008
#define IDC_DESCRIPTION 1009
#define IDC_NET_LABEL 1010
#define IDC_HW_LABEL 1011
#define IDC_SW_LABEL 1012
