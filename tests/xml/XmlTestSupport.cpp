/*
 * Supplies what the tests start from: the parser this run should yield, a real document already
 * loaded, and layer objects built over a scripted fake. The fake helpers pass one interface of a
 * borrowed FakeDom to a new layer object and give that object to a qi_ptr, while the fake's
 * creator reference stays with the caller.
 */
#include "XmlTestSupport.h"
#include "xml/xmlClasses.h"

using namespace vmoXML;

Parser expectedParser()
{
    wchar_t buf[512] = {};
    DWORD n = GetEnvironmentVariableW(L"WINEDLLOVERRIDES", buf, 512);
    // An unset variable gives 0 and a too long one gives the size needed; both read as no
    // overrides, hence V40.
    std::wstring overrides = (n > 0 && n < 512) ? buf : L"";
    const bool no40 = overrides.find(L"msxml4=d") != std::wstring::npos;
    const bool no30 = overrides.find(L"msxml3=d") != std::wstring::npos;
    if (no40 && no30)
        return Parser::None;
    // V40 is preferred: "msxml4=d" gives V30, "msxml3=d" alone still V40.
    return no40 ? Parser::V30 : Parser::V40;
}

qi_ptr<xmlDocument> loadDocument(const wchar_t* text)
{
    qi_ptr<xmlDocument> doc = createDocument();
    EXPECT_FALSE(doc.isEmpty());
    if (doc) {
        xmlResult r = doc->loadXML(text);
        EXPECT_EQ(xmlOk, r) << "loading " << testing::PrintToString(std::wstring(text));
    }
    return doc;
}

std::wstring str(const vmo::VMOString& s)
{
    return s.GetWide() ? std::wstring(s.GetWide()) : std::wstring(L"<null>");
}

qi_ptr<xmlNode> fakeNode(FakeDom* fake) { return qi_ptr<xmlNode>(detail::wrapNode(fake->node())); }
qi_ptr<xmlElement> fakeElement(FakeDom* fake)
{
    return qi_ptr<xmlElement>(new xmlElementImpl(fake->as<IXMLDOMElement>()));
}
qi_ptr<xmlDocument> fakeDocument(FakeDom* fake)
{
    return qi_ptr<xmlDocument>(new xmlDocumentImpl(fake->as<IXMLDOMDocument2>()));
}
qi_ptr<xmlText> fakeText(FakeDom* fake) { return qi_ptr<xmlText>(new xmlTextClassImpl(fake->as<IXMLDOMText>())); }
qi_ptr<xmlNodeList> fakeNodeList(FakeDom* fake)
{
    return qi_ptr<xmlNodeList>(new xmlNodeListImpl(fake->as<IXMLDOMNodeList>()));
}
qi_ptr<xmlNamedNodeMap> fakeNamedNodeMap(FakeDom* fake)
{
    return qi_ptr<xmlNamedNodeMap>(new xmlNamedNodeMapImpl(fake->as<IXMLDOMNamedNodeMap>()));
}
qi_ptr<xmlParseError> fakeParseError(FakeDom* fake)
{
    return qi_ptr<xmlParseError>(new xmlParseErrorImpl(fake->as<IXMLDOMParseError>()));
}
