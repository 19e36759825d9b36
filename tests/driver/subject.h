// Control ids of qvdrive_subject's dialog, shared by its code and its resource script.
#pragma once

#define IDD_SUBJECT 100
#define IDC_REMEMBER 101   // auto check box
#define IDC_NAME 102       // edit box
#define IDC_STATUS 103     // label; Apply writes "Applied: <edit text>" into it
#define IDC_APPLY 104      // push button
#define IDC_LOCKED 105     // disabled push button
