// ParaView series: XML StructuredGrid files with raw appended little-endian data
// (UInt64 block sizes) and a .pvd collection carrying the output times.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "common/fatal.hpp"
#include "export/export.hpp"
#include "view/result_view.hpp"

namespace alluvia::xport {

namespace {

// Writes each output to its own .vts file and, at the end, a .pvd file that lists them with their
// times. For each output the arrays are gathered in two places: the binary values in a byte
// buffer, and the XML elements, with offsets into that buffer, in a string. The string goes into
// the head of the file and the buffer straight after it, so an element must be recorded before its
// data is appended, and both are cleared together. Names used as XML attributes are escaped first.
std::string xml_escaped(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// The appended block: every array preceded by its byte count.
struct Appended {
    std::vector<std::uint8_t> bytes;
    std::string xml;  // the DataArray elements, in the order they are referenced

    // Grows the buffer by 8 + n bytes, stores n in the first 8 and returns the place for the data,
    // which the caller has to fill. The pointer is good only until the next call, since the vector
    // may move.
    std::uint8_t* reserve(std::size_t n) {
        const std::uint64_t count = n;
        const std::size_t at = bytes.size();
        bytes.resize(at + 8 + n);
        // Copied as bytes, because after an Int32 array the position need not be a multiple of 8.
        std::memcpy(bytes.data() + at, &count, 8);
        return bytes.data() + at + 8;
    }
    // Must run before reserve for the same array: the offset is the present size of the buffer,
    // where the byte count will start. With 6 nodes the points take 8 + 6*3*8 = 152 bytes, so the
    // next array has offset 152. If that is a scalar of 8 + 48 bytes, the one after it has 208.
    void begin_array(const char* type, const std::string& name, int components) {
        xml += "<DataArray type=\"" + std::string(type) + "\" Name=\"" + xml_escaped(name) +
               "\" NumberOfComponents=\"" + std::to_string(components) +
               "\" format=\"appended\" offset=\"" + std::to_string(bytes.size()) + "\"/>\n";
    }
    // Tuples of `components` doubles taken from separate node arrays (nullptr: 0).
    void doubles(const std::string& name, std::initializer_list<const double*> parts,
                 std::size_t n) {
        const int components = static_cast<int>(parts.size());
        begin_array("Float64", name, components);
        auto* out = reinterpret_cast<std::uint8_t*>(reserve(8 * n * parts.size()));
        std::size_t at = 0;
        // Interleaves the parts node by node, as x0 y0 z0 x1 y1 z1, because VTK stores tuples
        // while the result keeps each component in an array of its own.
        for (std::size_t k = 0; k < n; ++k)
            for (const double* p : parts) {
                const double v = p ? p[k] : 0.0;
                std::memcpy(out + at, &v, 8);
                at += 8;
            }
    }
    void ints(const std::string& name, const std::int32_t* v, std::size_t n) {
        begin_array("Int32", name, 1);
        // With n = 0 the byte count of 0 is still written, so the offset already given out points
        // at a proper block, and v is not read.
        if (n > 0) std::memcpy(reserve(4 * n), v, 4 * n);
        else reserve(0);
    }
};

// Writes the three parts with nothing between them and replaces an existing file. The folder has
// to exist already.
void write_text_file(const std::filesystem::path& path, const std::string& head,
                     const std::vector<std::uint8_t>& body, const std::string& tail) {
    // Binary mode, because newline translation on some platforms would alter the raw data and
    // shift the offsets.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fatal("err: cannot create " + path.string() + ": " + std::strerror(errno));
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    if (ok && !body.empty()) ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
    ok = ok && std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
    // fclose stands first so that it runs even after a failed write. Its result counts, because
    // buffered data may reach the disk only then.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) fatal("err: writing " + path.string() + " failed");
}

// Field-data arrays of one string each: VTK writes a String array in ASCII as the
// codes of its characters, every string ended by a 0.
std::string provenance_arrays(const Provenance& provenance) {
    std::string xml;
    for (const auto& [name, text] : provenance) {
        xml += "<DataArray type=\"String\" Name=\"" + xml_escaped(name) +
               "\" NumberOfTuples=\"1\" format=\"ascii\">";
        // The cast keeps bytes above 127 positive: 0xC3 gives 195, where a signed char would give
        // -61. The text ab becomes 97 98 0.
        for (const char c : text) xml += std::to_string(static_cast<unsigned char>(c)) + " ";
        xml += "0</DataArray>\n";
    }
    return xml;
}

// An XML comment of "name: text" lines ("--" cannot occur in a comment).
std::string provenance_comment(const Provenance& provenance) {
    std::string lines = provenance_lines(provenance);
    // The search starts again after each replacement, because a new pair can remain: --- becomes -
    // -- and then - - -. Each pass removes one adjacent pair, so the loop ends.
    for (std::size_t at; (at = lines.find("--")) != std::string::npos;) lines.replace(at, 2, "- -");
    return "<!--\n" + lines + "-->\n";
}

std::string step_file(const std::string& base, std::size_t k) {
    // Room for the underscore, ten digits, the extension and the final zero. Four digits are a
    // minimum: 7 gives _0007.vts and 10000 gives _10000.vts.
    char num[16];
    std::snprintf(num, sizeof num, "_%04zu.vts", k);
    return base + num;
}

}  // namespace

// Returns the names of the files written, without the folder, the steps first and the .pvd last.
// With no output the list is empty and no file is created.
std::vector<std::string> export_vtk(ResultReader& r, const std::string& dir,
                                    const std::string& base, const Provenance& provenance) {
    const ResultHeader& h = r.header;
    const std::size_t n = layer_size(h);
    // Extents are inclusive node indices: im = 5 and jm = 3 give 0 4 0 2 0 0.
    const std::string extent =
        "0 " + std::to_string(h.im - 1) + " 0 " + std::to_string(h.jm - 1) + " 0 0";
    std::vector<std::string> written;
    std::string pvd_rows;
    const std::string provenance_xml = provenance_arrays(provenance);
    ResultStep step;
    // Declared outside the loop so that its buffers can be reused from one output to the next.
    Appended a;
    for (std::size_t k = 1; next_output(r, step); ++k) {
        const ResultGrid& g = step_grid(h, step);
        a.bytes.clear();
        a.xml.clear();
        // Points lie in the plane z = 0; elevations are point data.
        a.xml += "<Points>\n";
        a.doubles("Points", {view::grid_x(g), view::grid_y(g), nullptr}, n);
        a.xml += "</Points>\n<PointData>\n";
        for (const ResultField& f : step.fields) {
            // Two-component fields get a third component of 0, since ParaView expects vectors with
            // three.
            if (f.components == 1) a.doubles(f.label, {view::values(h, f)}, n);
            else if (f.components == 2)
                a.doubles(f.label, {view::values(h, f, 0), view::values(h, f, 1), nullptr}, n);
            else a.doubles(f.label, {view::values(h, f, 0), view::values(h, f, 1), view::values(h, f, 2)}, n);
        }
        a.xml += "</PointData>\n";
        if (h.iflag != 0) {
            // Cell codes of layer 1: (im−1) × (jm−1) cells, i fastest.
            a.xml += "<CellData>\n";
            a.ints("Cell Code", g.cell_code.data(), static_cast<std::size_t>((h.im - 1) * (h.jm - 1)));
            a.xml += "</CellData>\n";
        }
        // The same text goes into TimeValue and into the collection, so the two times of an output
        // cannot differ.
        const std::string times = view::number(step.time);
        std::string head =
            "<?xml version=\"1.0\"?>\n"
            "<VTKFile type=\"StructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" "
            "header_type=\"UInt64\">\n<StructuredGrid WholeExtent=\"" + extent + "\">\n";
        std::string time_xml =
            "<FieldData>\n<DataArray type=\"Float64\" Name=\"TimeValue\" NumberOfTuples=\"1\" "
            "format=\"ascii\">" + times + "</DataArray>\n" + provenance_xml + "</FieldData>\n";
        // Offsets count from the byte after the underscore, so nothing, not even a newline, may
        // come between it and the binary block.
        head += time_xml + "<Piece Extent=\"" + extent + "\">\n" + a.xml +
                "</Piece>\n</StructuredGrid>\n<AppendedData encoding=\"raw\">\n_";
        const std::string name = step_file(base, k);
        write_text_file(std::filesystem::path(dir) / name, head, a.bytes,
                        "\n</AppendedData>\n</VTKFile>\n");
        written.push_back(name);
        pvd_rows += "<DataSet timestep=\"" + times + "\" group=\"\" part=\"0\" file=\"" +
                    xml_escaped(name) + "\"/>\n";
    }
    if (written.empty()) return written;
    const std::string pvd = base + ".pvd";
    // Written after the steps, so that the collection lists only files that were completed. It
    // names them without a folder, so they must stay beside it.
    write_text_file(std::filesystem::path(dir) / pvd,
                    "<?xml version=\"1.0\"?>\n" + provenance_comment(provenance) +
                        "<VTKFile type=\"Collection\" version=\"1.0\" "
                    "byte_order=\"LittleEndian\">\n<Collection>\n" + pvd_rows +
                        "</Collection>\n</VTKFile>\n",
                    {}, "");
    written.push_back(pvd);
    return written;
}

}  // namespace alluvia::xport
