// Message ids, mouse-key flags, virtual keys, styles and notification codes. The numbers are those
// the viewer's window code was written against; handlers compare wParam with them exactly.
#pragma once

#include <cstdint>

namespace lumo482 {

using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

// Handlers compare the message argument with these ids. WM_NULL is 0, so it matches no other
// message.
inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_CREATE = 0x0001;
// The popup menu releases its capture and clears its global root pointer on this message.
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_MOVE = 0x0003;
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_SETFOCUS = 0x0007;
inline constexpr uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr uint32_t WM_ENABLE = 0x000A;
inline constexpr uint32_t WM_SETTEXT = 0x000C;
inline constexpr uint32_t WM_GETTEXT = 0x000D;
inline constexpr uint32_t WM_GETTEXTLENGTH = 0x000E;
inline constexpr uint32_t WM_PAINT = 0x000F;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_ERASEBKGND = 0x0014;
inline constexpr uint32_t WM_NCDESTROY = 0x0082;
// wParam carries one of the VK_ values below; the popup menu's root reads it there.
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_CHAR = 0x0102;
inline constexpr uint32_t WM_INITDIALOG = 0x0110;
// The low word of wParam carries the command id. The popup menu posts it as id & 0xFFFF with
// lParam 0.
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_HSCROLL = 0x0114;
inline constexpr uint32_t WM_VSCROLL = 0x0115;
// lParam of these mouse messages packs x in the low word and y in the high word. Read as int16_t,
// a low word of 0xFFFB becomes -5.
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
// The popup menu returns 0 and takes no action on this.
inline constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
// Ids from here upward are free for the program's own messages.
inline constexpr uint32_t WM_USER = 0x0400;

// Mouse-key flags in wParam of mouse messages.
inline constexpr WParam MK_LBUTTON = 0x0001;
// The MK_ values are single bits and combine by OR: left button with shift held is 0x0005.
inline constexpr WParam MK_RBUTTON = 0x0002;
inline constexpr WParam MK_SHIFT = 0x0004;
inline constexpr WParam MK_CONTROL = 0x0008;
inline constexpr WParam MK_MBUTTON = 0x0010;

// Virtual keys.
inline constexpr WParam VK_BACK = 0x08;
inline constexpr WParam VK_TAB = 0x09;
inline constexpr WParam VK_RETURN = 0x0D;
inline constexpr WParam VK_SHIFT = 0x10;
inline constexpr WParam VK_CONTROL = 0x11;
inline constexpr WParam VK_ESCAPE = 0x1B;
inline constexpr WParam VK_SPACE = 0x20;
inline constexpr WParam VK_PRIOR = 0x21;
inline constexpr WParam VK_NEXT = 0x22;
inline constexpr WParam VK_END = 0x23;
inline constexpr WParam VK_HOME = 0x24;
// The popup menu uses Left and Up through Down, together with Escape and Return, to move between
// rows and levels.
inline constexpr WParam VK_LEFT = 0x25;
inline constexpr WParam VK_UP = 0x26;
inline constexpr WParam VK_RIGHT = 0x27;
inline constexpr WParam VK_DOWN = 0x28;
inline constexpr WParam VK_DELETE = 0x2E;

// Window styles.
inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t WS_CHILD = 0x40000000;
// Popup menu levels are created with WS_POPUP | WS_VISIBLE, so each is shown as soon as it is
// made.
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
// WS_CAPTION covers two bits, one of which is WS_BORDER. A full caption test is therefore (style &
// WS_CAPTION) == WS_CAPTION.
inline constexpr uint32_t WS_CAPTION = 0x00C00000;
inline constexpr uint32_t WS_BORDER = 0x00800000;
inline constexpr uint32_t WS_SYSMENU = 0x00080000;
inline constexpr uint32_t WS_VSCROLL = 0x00200000;
inline constexpr uint32_t WS_HSCROLL = 0x00100000;
inline constexpr uint32_t WS_GROUP = 0x00020000;
inline constexpr uint32_t WS_TABSTOP = 0x00010000;

// Control styles.
inline constexpr uint32_t BS_PUSHBUTTON = 0x0;
inline constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
inline constexpr uint32_t BS_AUTOCHECKBOX = 0x3;
inline constexpr uint32_t BS_AUTORADIOBUTTON = 0x9;
// Button types are numbers in the low four bits, not flags. Compare (style & BS_TYPEMASK) with a
// BS_ value: BS_PUSHBUTTON is 0, and 0x3 shares bits with 0x1.
inline constexpr uint32_t BS_TYPEMASK = 0xF;
inline constexpr uint32_t ES_MULTILINE = 0x0004;
inline constexpr uint32_t ES_AUTOVSCROLL = 0x0040;
inline constexpr uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr uint32_t ES_READONLY = 0x0800;
inline constexpr uint32_t SS_LEFT = 0x0;
inline constexpr uint32_t SBS_HORZ = 0x0;

// Control messages and notifications.
inline constexpr uint32_t BM_GETCHECK = 0x00F0;
inline constexpr uint32_t BM_SETCHECK = 0x00F1;
inline constexpr uint32_t BM_CLICK = 0x00F5;
// Values of wParam for BM_SETCHECK and results of BM_GETCHECK.
inline constexpr WParam BST_UNCHECKED = 0;
inline constexpr WParam BST_CHECKED = 1;
// BN_CLICKED is 0, so a notification code of 0 means a click.
inline constexpr uint32_t BN_CLICKED = 0;
inline constexpr uint32_t EM_GETSEL = 0x00B0;
inline constexpr uint32_t EM_SETSEL = 0x00B1;
inline constexpr uint32_t EM_LINESCROLL = 0x00B6;
inline constexpr uint32_t EM_GETLINECOUNT = 0x00BA;
inline constexpr uint32_t EM_REPLACESEL = 0x00C2;
inline constexpr uint32_t EM_GETFIRSTVISIBLELINE = 0x00CE;
inline constexpr uint32_t EN_CHANGE = 0x0300;
inline constexpr uint32_t SBM_SETPOS = 0x00E0;
inline constexpr uint32_t SBM_GETPOS = 0x00E1;
inline constexpr uint32_t SBM_SETRANGE = 0x00E2;
inline constexpr uint32_t SBM_GETRANGE = 0x00E3;

// Scroll codes (low word of wParam of WM_HSCROLL / WM_VSCROLL).
inline constexpr uint32_t SB_LINELEFT = 0;
inline constexpr uint32_t SB_LINERIGHT = 1;
inline constexpr uint32_t SB_PAGELEFT = 2;
inline constexpr uint32_t SB_PAGERIGHT = 3;
inline constexpr uint32_t SB_THUMBPOSITION = 4;
inline constexpr uint32_t SB_THUMBTRACK = 5;
inline constexpr uint32_t SB_LEFT = 6;
inline constexpr uint32_t SB_RIGHT = 7;
inline constexpr uint32_t SB_ENDSCROLL = 8;
// An int, not a message id like the other SB_ values above.
inline constexpr int SB_CTL = 2;

// Menus.
inline constexpr uint32_t MF_UNCHECKED = 0x0000;
// Both MF_BYCOMMAND and MF_UNCHECKED are 0, so each is the absence of a bit (MF_BYPOSITION,
// MF_CHECKED) rather than a bit that can be tested.
inline constexpr uint32_t MF_BYCOMMAND = 0x0000;
// check_menu_item reads only this bit of its check argument and stores it in the item's flags.
inline constexpr uint32_t MF_CHECKED = 0x0008;
// Marks an entry that owns a submenu; append_menu then requires a non-null submenu.
inline constexpr uint32_t MF_POPUP = 0x0010;
inline constexpr uint32_t MF_BYPOSITION = 0x0400;
inline constexpr uint32_t TPM_VERTICAL = 0x0040;

// Dialog results and show modes.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int SW_SHOW = 5;

}  // namespace lumo482
