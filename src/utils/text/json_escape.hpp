#pragma once

#include <string>

namespace vornak {

// Escapes a JSON string body that travels inside an XML attribute value: after the XML parser
// has decoded the attribute's references, the text is a valid JSON string body. Double quotes
// end as a backslash and "&#0034;"; other control characters than \n \b \f \r \t stay.
void escapeStringForJson(std::string& text);

}  // namespace vornak
