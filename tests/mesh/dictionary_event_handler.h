#pragma once

// Feeds the fast reader's events to the model-part reader the way the
// platform parser's bridge does: local-name kinds and attribute dictionaries
// keyed by qualified names with decoded values.

#include <string>
#include <string_view>

#include "mesh/formats/fast_xml_reader.h"
#include "mesh/formats/three_mf_model_part.h"
#include "mesh/formats/xml_events.h"

namespace quenlo::mesh::testing {

class DictionaryEventHandler final : public FastXmlHandler {
 public:
  explicit DictionaryEventHandler(ModelPartReader& reader) : reader_(reader) {}
  void didStartElement(std::string_view localName, FastXmlReader& xml) override {
    XmlAttributeDictionary dict;
    for (size_t i = 0; i < xml.attributeCount(); ++i)
      dict.emplace(std::string(xml.attributeName(i)), xml.stringAttribute(i));
    reader_.startElementFromDictionary(modelElementKind(localName), dict);
  }
  void didEndElement(std::string_view localName) override {
    reader_.endElement(modelElementKind(localName));
  }

 private:
  ModelPartReader& reader_;
};

}  // namespace quenlo::mesh::testing
