#include "app/convert/export_file_name.h"

#include <gtest/gtest.h>

#include "core/convert/conversion_helpers.h"

namespace quenlo::app {
namespace {

using core::OutputFormat;

TEST(ExportFileName, AlwaysEndsInTheChosenFormatsExtension) {
  struct Case {
    const char* typed;
    OutputFormat format;
    const char* saved;
  };
  const Case cases[] = {
      // The format's own extension stays, in the letter case typed.
      {"/m/chain.3mf", OutputFormat::threeMF, "/m/chain.3mf"},
      {"/m/chain.STL", OutputFormat::stlBinary, "/m/chain.STL"},
      {"/m/chain.Stl", OutputFormat::stlAscii, "/m/chain.Stl"},
      {"/m/chain.3mf.stl", OutputFormat::stlBinary, "/m/chain.3mf.stl"},
      // Another output format's extension, in any letter case, is replaced.
      {"/m/chain.ply", OutputFormat::threeMF, "/m/chain.3mf"},
      {"/m/chain.PLY", OutputFormat::threeMF, "/m/chain.3mf"},
      {"/m/chain.stl", OutputFormat::obj, "/m/chain.obj"},
      {"/m/chain.3MF", OutputFormat::stlBinary, "/m/chain.stl"},
      {"/m/chain.oBj", OutputFormat::ply, "/m/chain.ply"},
      {"/m/chain.3mf.stl", OutputFormat::threeMF, "/m/chain.3mf"},
      {"/m/chain.obj.stl", OutputFormat::ply, "/m/chain.obj.ply"},
      {"/m/.stl", OutputFormat::threeMF, "/m/.3mf"},
      // Anything else gets the extension appended.
      {"/m/chain", OutputFormat::threeMF, "/m/chain.3mf"},
      {"/m/chain.v2", OutputFormat::stlBinary, "/m/chain.v2.stl"},
      {"/m/chain.zip", OutputFormat::threeMF, "/m/chain.zip.3mf"},
      {"/m/chain.step", OutputFormat::obj, "/m/chain.step.obj"},
      {"/m/chain.mtl", OutputFormat::obj, "/m/chain.mtl.obj"},
      {"/m/chain.", OutputFormat::ply, "/m/chain.ply"},
      {"/m/chain..", OutputFormat::ply, "/m/chain..ply"},
      // Only the last component counts: dots in folder names are not extensions.
      {"/m/v1.stl/chain", OutputFormat::threeMF, "/m/v1.stl/chain.3mf"},
      {"/m.ply/chain.obj", OutputFormat::threeMF, "/m.ply/chain.3mf"},
      {"chain.ply", OutputFormat::stlAscii, "chain.stl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const QString saved = exportFileName(QString::fromUtf8(c.typed), c.format);
    EXPECT_EQ(saved, QString::fromUtf8(c.saved));
    // Putting right a name that is right changes nothing.
    EXPECT_EQ(exportFileName(saved, c.format), saved);
  }
}

// The OBJ target and its material library are never one file.
TEST(ExportFileName, AnObjTargetIsNeverItsOwnMaterialLibrary) {
  for (const char* typed : {"/m/chain.mtl", "/m/chain.MTL", "/m/chain.stl", "/m/chain", "/m/chain.obj.mtl"}) {
    SCOPED_TRACE(typed);
    const std::filesystem::path target = exportFileName(QString::fromUtf8(typed), OutputFormat::obj).toStdString();
    EXPECT_EQ(target.extension(), ".obj");
    EXPECT_NE(core::ModelConverter::materialLibraryURL(target), target);
  }
}

}  // namespace
}  // namespace quenlo::app
