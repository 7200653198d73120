# kistor: put files back. One image of the example archive is changed, the archive is repacked from its files, and listed.
set -e
[ -d demo-out ] || kistor -x demo.afa -o demo-out >/dev/null
echo "\$ kistor -x --raw demo.afa -o demo-files"
kistor -x --raw demo.afa -o demo-files >/dev/null
# The change: the sprite drawn in sprites.flat becomes the title image. A PNG
# named X.qnt.png is put back as the QNT entry X.qnt.
echo "\$ rm demo-files/cg/title.qnt && cp demo-out/sprites.flat.0.qnt.png demo-files/cg/title.qnt.png"
rm demo-files/cg/title.qnt
cp demo-out/sprites.flat.0.qnt.png demo-files/cg/title.qnt.png
echo "\$ kistor -c demo-files repacked.afa"
kistor -c demo-files repacked.afa
echo "\$ kistor -l repacked.afa"
kistor -l repacked.afa
echo "\$ kistor -x -n cg/title.qnt --raw -o - repacked.afa | head -c 28 | od -An -tu4   # QNT header: 32 x 32 pixels"
kistor -x -n cg/title.qnt --raw -o - repacked.afa | head -c 28 | od -An -tu4
# One entry can also be replaced in place, or into a new archive with -o.
echo "\$ kistor -a demo-out/sprites.flat.0.qnt.png -n cg/title.qnt -o replaced.afa demo.afa"
kistor -a demo-out/sprites.flat.0.qnt.png -n cg/title.qnt -o replaced.afa demo.afa
echo "\$ kistor -l replaced.afa"
kistor -l replaced.afa
