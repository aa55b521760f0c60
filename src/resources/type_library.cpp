/*
 * Defines the type library description as one raw string constant. It opens with a header line
 * giving the library name, version and locale, then the coclass and interface lines, then one line
 * per interface member.
 */
#include "resources/type_library.h"

namespace lumo482 {

// Each member line gives its dispatch id, its name, its kind (method, property or propput), an
// optional type and a quoted help string. The ids rise from 1 to 33 but skip 2. The header's
// lumo482, 1.0 and 1033 equal kTypeLibraryName, the version constants and kTypeLibraryLocale, so a
// change to one must be made to both. The raw literal keeps the quotes and line breaks exactly as
// written and ends with a newline after the last member.
const char* const kTypeLibraryDescription = R"(library lumo482 1.0 lcid 1033
coclass CZR5 "ZR5 Class"
interface IZR5 dual oleautomation
  1  snapshot        method              "snap shut function."
  3  GetImgWidth     method [out] long   "Get Image width."
  4  Port            property ushort     "property Port"
  5  IP              property BSTR       "property IP"
  6  video_on        property byte       "property video_on"
  7  mdpc            property byte       "property mdpc"
  8  cookies         property BSTR       "property cookies"
  9  webcamID        property BSTR       "property webcamID"
  10 audio_on        property byte       "property audio_on"
  11 ShowText        property byte       "property ShowText"
  12 account         property BSTR       "property account"
  13 password        property BSTR       "property password"
  14 img_width       property long       "property img_width"
  15 img_height      property long       "property img_height"
  16 Authorization   property BSTR       "property Authorization"
  17 AudioPort       property ushort     "property AudioPort"
  18 UserOnLine      property byte       "property UserOnLine"
  19 back_ground_img propput BSTR        "property back_ground_img"
  20 Start           method              "method Start"
  21 Stop            method              "method Stop"
  22 Image_html      method              "method Image_html"
  23 zoom_html       method              "method zoom_html"
  24 Record_html     method              "method Record_html"
  25 MD1_html        method              "method MD1_html"
  26 MD2_html        method              "method MD2_html"
  27 MDset_html      method              "method MDset_html"
  28 Motor_up        method              "method Motor_up"
  29 Motor_down      method              "method Motor_down"
  30 Motor_left      method              "method Motor_left"
  31 Motor_right     method              "method Motor_right"
  32 Motor_center    method              "method Motor_center"
  33 Motor_cruise    method              "method Motor_cruise"
)";

}  // namespace lumo482
